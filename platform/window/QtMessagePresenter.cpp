/*
 * Shows message boxes and save-file dialogs through Qt for callers of IMessagePresenter, and makes
 * one Qt presenter the default. ShowMessage maps the request's icon and button bits onto a
 * QMessageBox. It then either returns at once or runs the box and turns the clicked button into
 * IDYES, IDNO or IDOK. GetSaveFileName turns a pipe-separated filter string into Qt name filters
 * and keeps the default suffix matched to the chosen filter. It also remembers the folder of each
 * saved file for the next call.
 */
#include "platform/window/QtMessagePresenter.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "platform/window/DialogEx.h"
#include "platform/window/DialogLook.h"
#include "platform/core/MessageBox.h"

namespace {

// "*.dat" gives "dat"; "*.*", "*" or a list of patterns give none.
QString FilterSuffix(const QString& pattern)
{
    // Only a single pattern of the form star, dot, letters or digits matches; "*.txt;*.log" or
    // "*.*" returns an empty suffix.
    static const QRegularExpression one(QStringLiteral("^\\*\\.([A-Za-z0-9]+)$"));
    const QRegularExpressionMatch m = one.match(pattern.trimmed());
    return m.hasMatch() ? m.captured(1) : QString();
}

class QtPresenter : public IMessagePresenter {
public:
    int ShowMessage(QWidget* owner, const MessageBoxRequest& request) override
    {
        // Owned by the window it speaks for, centred over it, and modal to the
        // whole application from the moment it shows.
        if (!owner)
            owner = CDialogEx::DefaultOwner();
        // The box's parent is the owner's top-level window, so it is centred over that window;
        // with no owner and no default owner, it has no parent.
        auto* box = new QMessageBox(owner ? owner->window() : nullptr);
        box->setPalette(DialogPalette());
        box->setWindowModality(Qt::ApplicationModal);
        box->setWindowTitle(QString::fromStdString(request.caption));
        box->setText(QString::fromStdString(request.text));
        // Only the icon bits are compared, so an icon value outside these four gives a box with no
        // icon.
        switch (request.type & MB_ICONMASK) {
        case MB_ICONERROR: box->setIcon(QMessageBox::Critical); break;
        case MB_ICONQUESTION: box->setIcon(QMessageBox::Question); break;
        case MB_ICONWARNING: box->setIcon(QMessageBox::Warning); break;
        case MB_ICONINFORMATION: box->setIcon(QMessageBox::Information); break;
        default: box->setIcon(QMessageBox::NoIcon); break;
        }
        QPushButton* yes = nullptr;
        QPushButton* no = nullptr;
        QPushButton* ok = nullptr;
        // Every button type other than MB_YESNO gets a single OK button, which is also the escape
        // button.
        if ((request.type & MB_TYPEMASK) == MB_YESNO) {
            yes = box->addButton(QStringLiteral("是(&Y)"), QMessageBox::YesRole);
            no = box->addButton(QStringLiteral("否(&N)"), QMessageBox::NoRole);
            box->setDefaultButton(yes);
            box->setEscapeButton(no);
        } else {
            ok = box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
            box->setDefaultButton(ok);
            box->setEscapeButton(ok);
        }
        // The caller always gets IDOK here, whatever is clicked later; the box frees itself when
        // closed.
        if (!request.blocking) {
            // Shown without holding up the caller, yet modal like every box.
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->show();
            return IDOK;
        }
        box->exec();
        QAbstractButton* clicked = box->clickedButton();
        int result = IDOK;
        // Any outcome other than clicking yes, including a null clicked button, counts as IDNO.
        if (yes || no)
            result = (clicked == yes) ? IDYES : IDNO;
        delete box;
        return result;
    }

    std::optional<std::string> GetSaveFileName(QWidget* owner, const SaveFileRequest& request) override
    {
        // "Name|pattern|Name|pattern|" becomes Qt's "Name (pattern);;Name (pattern)".
        const QStringList parts = QString::fromStdString(request.filter).split('|', Qt::SkipEmptyParts);
        QStringList filters;
        QStringList suffixes;
        // Entries are taken as name and pattern pairs, and a trailing name without a pattern is
        // dropped. For example, "Text|*.txt|All|*.*|" gives filters "Text (*.txt)" and "All (*.*)"
        // with suffixes "txt" and "", matched by index.
        for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
            QString name = parts[i];
            // A name that already has a parenthesised part gets that part replaced by the real
            // pattern.
            if (!name.contains('('))
                name += QStringLiteral(" (%1)").arg(parts[i + 1]);
            else
                name = QStringLiteral("%1 (%2)").arg(name.left(name.indexOf('(')).trimmed(), parts[i + 1]);
            filters << name;
            suffixes << FilterSuffix(parts[i + 1]);
        }
        // The folder of the path chosen before, else home (where the record
        // is), never the working directory the tool happened to start in.
        const QString folder = m_lastFolder.isEmpty() || !QFileInfo(m_lastFolder).isDir() ? QDir::homePath()
                                                                                         : m_lastFolder;
        QFileDialog dialog(owner, QStringLiteral("另存为"), folder, filters.join(QStringLiteral(";;")));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        if (!request.overwritePrompt)
            dialog.setOption(QFileDialog::DontConfirmOverwrite);
        if (!request.suggestedPath.empty())
            dialog.selectFile(QString::fromStdString(request.suggestedPath));
        // A name typed without a suffix gets the chosen type's, before the
        // overwrite question, so the question is about the file written.
        if (!suffixes.isEmpty())
            dialog.setDefaultSuffix(suffixes.first());
        // nameFilters keeps the order of filters, so its index also picks the suffix. A filter
        // without a single suffix clears the default suffix.
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, suffixes](const QString& f) {
            const qsizetype i = dialog.nameFilters().indexOf(f);
            dialog.setDefaultSuffix(i >= 0 && i < suffixes.size() ? suffixes[i] : QString());
        });
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        const QString path = dialog.selectedFiles().first();
        if (path.isEmpty())
            return std::nullopt;
        // This is only updated after a successful choice, so a cancelled dialog keeps the earlier
        // folder.
        m_lastFolder = QFileInfo(path).absolutePath();
        return path.toStdString();
    }

private:
    QString m_lastFolder;
};

} // namespace

void UseQtMessagePresenter()
{
    // The function-local static lives until exit, so the registered pointer stays valid; repeated
    // calls register the same instance again.
    static QtPresenter presenter;
    SetDefaultMessagePresenter(&presenter);
}
