/*
 * Builds Qt dialog windows from dialog templates and turns Qt window events into platform-style
 * messages, which WindowProc dispatches through a chain of message maps. CreateDialogWindow makes
 * a CDialogWindow, turns each template item into a widget wrapped by a CDlgItem, and records the
 * dialog in LiveDialogs. CreateAndShow then runs OnInitDialog, fits the window to the screen, sets
 * its size limits, accessible names and control colours, and shows it. DoModal runs a nested event
 * loop until EndDialog or DestroyWindow quits it, then destroys the window. The free functions at
 * the end give combo boxes the platform's list rules and return values.
 */
#include "platform/window/DialogEx.h"

#include <algorithm>
#include <cstring>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QEventLoop>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>

#include "platform/window/DialogLook.h"
#include "platform/draw/GdiObjects.h"
#include "platform/core/MessageBox.h"
#include "platform/window/QtMessagePresenter.h"
#include "platform/window/WinApp.h"
#include "platform/window/WidgetText.h"

// ---------------------------------------------------------------------------
// Message maps

const AFX_MSGMAP_ENTRY* FindMessageEntry(const AFX_MSGMAP* map, UINT message, WPARAM wParam)
{
    // WM_COMMAND carries the notification code in the high word and the control id in the low
    // word: MAKEWPARAM(IDOK, BN_CLICKED) unpacks to id IDOK and code BN_CLICKED.
    const UINT code = HIWORD(wParam);
    const UINT id = LOWORD(wParam);
    // Walks from the given map to each base map in turn; a map whose pfnGetBaseMap is null ends
    // the chain. The first match wins, so an entry in a derived map hides a base map's entry for
    // the same message.
    for (; map != nullptr; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        // An entry with a null pfn ends each table, like the last entry in GetThisMessageMap.
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn != nullptr; ++e) {
            if (e->nMessage != message)
                continue;
            // A message other than WM_COMMAND matches on the message alone, whatever its wParam
            // holds.
            if (message != WM_COMMAND)
                return e;
            // A command entry matches one notification code and the inclusive id range nID to
            // nLastID.
            if (e->nCode == code && id >= e->nID && id <= e->nLastID)
                return e;
        }
    }
    // No handler anywhere in the chain: WindowProc then falls back to DefWindowProc.
    return nullptr;
}

// WindowProc starts its search from the map this returns.
const AFX_MSGMAP* CDialogEx::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP* CDialogEx::GetThisMessageMap()
{
    using ThisClass = CDialogEx;
    // Built once. Escape and Enter reach OnCancel and OnOK through these two entries, because
    // HandleKey sends them as IDCANCEL and IDOK commands.
    static const AFX_MSGMAP_ENTRY entries[] = {
        ON_COMMAND(IDOK, &ThisClass::OnOK)
        ON_COMMAND(IDCANCEL, &ThisClass::OnCancel)
        {0, 0, 0, 0, nullptr},
    };
    // The null base getter makes this map the end of every chain that reaches it.
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

// ---------------------------------------------------------------------------
// The Qt window of a dialog: turns window events into the dialog's messages.

class CDialogWindow : public QDialog {
public:
    // The dialog owns this window and deletes it in DestroyWindow; the window never deletes its
    // owner.
    explicit CDialogWindow(CDialogEx* owner) : m_pOwner(owner) {}

protected:
    // HandleKey claims Escape and Enter, so QDialog's own handling of those keys never runs; any
    // other key gets the default behaviour.
    void keyPressEvent(QKeyEvent* event) override
    {
        bool handled = false;
        m_pOwner->HandleKey(event->key(), handled);
        if (handled)
            event->accept();
        else
            QDialog::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent* event) override
    {
        // Qt does not close the window on its own. Closing goes through HandleClose, then the
        // IDCANCEL command, then OnCancel and EndDialog, or nothing happens.
        event->ignore();
        m_pOwner->HandleClose();
    }
    void paintEvent(QPaintEvent* event) override
    {
        // The base class paints first, so the map's WM_PAINT handler draws over what Qt has
        // painted.
        QDialog::paintEvent(event);
        m_pOwner->HandlePaint();
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QDialog::resizeEvent(event);
        // The size the window has now, which is what its client rectangle
        // reads: a window-state change can leave an event with a stale size.
        m_pOwner->HandleResize(width(), height());
    }
    void changeEvent(QEvent* event) override
    {
        // A minimise or maximise can come without a resize event; HandleResize drops any report
        // that repeats the last size and state.
        QDialog::changeEvent(event);
        if (event->type() == QEvent::WindowStateChange)
            m_pOwner->HandleResize(width(), height());
    }
    // The window manager's frame is known once it has placed the window.
    void moveEvent(QMoveEvent* event) override
    {
        QDialog::moveEvent(event);
        // m_bFitPending is set just before the first show. The first move whose frame differs from
        // the client geometry has the real frame size, so FitToScreen runs once more with it.
        if (m_pOwner->m_bFitPending && frameGeometry() != geometry()) {
            m_pOwner->m_bFitPending = false;
            m_pOwner->FitToScreen();
        }
    }

private:
    CDialogEx* m_pOwner;
};

namespace {

// Watches the opened lists of the combo boxes: the owner hears CBN_DROPDOWN
// as a list opens and may then change its height.
class DropDownWatcher : public QObject {
public:
    DropDownWatcher(QObject* parent, std::function<void(QObject*)> onShow)
        : QObject(parent), m_onShow(std::move(onShow))
    {
    }

protected:
    // Returns false, so the Show event still reaches the popup.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // watched is the popup container of a combo's list view; CreateDialogWindow's callback
        // matches it back to its control.
        if (event->type() == QEvent::Show)
            m_onShow(watched);
        return false;
    }

private:
    std::function<void(QObject*)> m_onShow;
};

std::function<void(CDialogEx&)>& ModalHook()
{
    // One hook shared by all dialogs. DoModal calls it after the dialog is shown and before its
    // event loop starts; an empty function means there is no hook.
    static std::function<void(CDialogEx&)> hook;
    return hook;
}

// Every dialog that has a window, oldest first.
std::vector<CDialogEx*>& LiveDialogs()
{
    // Pushed in CreateDialogWindow and erased in DestroyWindow, so newer dialogs sit at the back;
    // DefaultOwner searches from the back.
    static std::vector<CDialogEx*> dialogs;
    return dialogs;
}

bool IsSunken(const DialogItemTemplate& item)
{
    // Either the static edge or the sunken style gives the label a sunken panel in
    // ConfigureControl.
    return (item.exStyle & WS_EX_STATICEDGE) != 0 || (item.style & SS_SUNKEN) != 0;
}

UINT CtlColorType(ControlKind kind)
{
    // Picks the CTLCOLOR type sent in each WM_CTLCOLOR request. Edit and combo box share the edit
    // type, and every kind not listed, including check and radio buttons, gets the static type.
    switch (kind) {
    case ControlKind::Edit:
    case ControlKind::ComboBox: return CTLCOLOR_EDIT;
    case ControlKind::PushButton: return CTLCOLOR_BTN;
    default: return CTLCOLOR_STATIC;
    }
}

} // namespace

// ---------------------------------------------------------------------------

CDialogEx::CDialogEx(const DialogTemplate& dialogTemplate, CWnd* parent)
    : m_template(dialogTemplate), m_pParent(parent)
{
    UseQtMessagePresenter();
}

// DestroyWindow returns at once when the window was never made or is already gone.
CDialogEx::~CDialogEx() { DestroyWindow(); }

// Passing an empty function removes the hook.
void CDialogEx::SetModalHook(std::function<void(CDialogEx&)> hook) { ModalHook() = std::move(hook); }

// Looks for an owner in order: the active modal widget, the main window, then the newest live
// dialog. Each candidate must be visible and must not be except's own window. The result is the
// candidate's top-level window, or null when none qualifies.
QWidget* CDialogEx::DefaultOwner(const CDialogEx* except)
{
    const QWidget* own = except ? except->m_pWindow.data() : nullptr;
    auto usable = [own](QWidget* w) { return w && w != own && w->isVisible() ? w->window() : nullptr; };
    if (QWidget* modal = usable(QApplication::activeModalWidget()))
        return modal;
    if (CWnd* main = AfxGetMainWnd()) {
        if (QWidget* w = usable(main->GetSafeHwnd()))
            return w;
    }
    const auto& live = LiveDialogs();
    for (auto it = live.rbegin(); it != live.rend(); ++it) {
        if (QWidget* w = usable((*it)->m_pWindow.data()))
            return w;
    }
    return nullptr;
}

bool CDialogEx::IsSizable() const
{
    // Only a frame that can be maximised or has a sizing border changes size.
    return (m_template.style & (WS_THICKFRAME | WS_MAXIMIZEBOX)) != 0;
}

bool CDialogEx::CreateDialogWindow()
{
    // Calling it again while the window exists changes nothing; without a QApplication no window
    // can be made.
    if (m_pWindow != nullptr)
        return true;
    if (QApplication::instance() == nullptr)
        return false;
    // Resets the modal state, so one dialog object can be shown again after DestroyWindow.
    m_bEnded = false;
    m_nModalResult = -1;
    m_bSizeReported = false;

    InstallAccessibleActions();
    auto* window = new CDialogWindow(this);
    m_pWindow = window;
    // m_hWnd and m_pWindow point at the same window; DestroyWindow clears both together.
    m_hWnd = window;
    LiveDialogs().push_back(this);
    // The colours the dialogs were designed with, on any desktop theme.
    window->setPalette(DialogPalette());
    window->setWindowTitle(QString::fromUtf8(m_template.caption));

    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (m_template.style & WS_SYSMENU)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (m_template.style & WS_MINIMIZEBOX)
        flags |= Qt::WindowMinimizeButtonHint;
    if (m_template.style & WS_MAXIMIZEBOX)
        flags |= Qt::WindowMaximizeButtonHint;
    window->setWindowFlags(flags);

    // The font size goes in as pointSize times ten: an 8-point template passes 80.
    m_dialogFont = MakePointFont(m_template.fontFace, m_template.pointSize * 10);
    window->setFont(m_dialogFont);
    // These base units convert dialog units to pixels, both for the window's size and for each
    // control's rectangle.
    m_baseUnits = MeasureDialogBaseUnits(m_dialogFont);
    // Built only once per dialog object; DestroyWindow does not reset it, so a recreated window
    // reuses the same font.
    if (!m_fontDialog.GetSafeHandle()) {
        LOGFONT lf;
        // A negative GDI height asks for the character height. At 96 pixels per inch, 8 points is
        // 8*96/72, about 10.7 pixels.
        lf.lfHeight = -MulDiv(m_template.pointSize, ScreenLogPixelsY(), 72);
        lf.lfWeight = FW_NORMAL;
        lf.lfCharSet = DEFAULT_CHARSET;
        std::strncpy(lf.lfFaceName, m_template.fontFace, LF_FACESIZE - 1);
        m_fontDialog.CreateFontIndirect(&lf);
    }
    // The rectangle starts at 0,0, so right and bottom are the client width and height in pixels.
    const RECT client = DialogUnitsToPixels(m_baseUnits, 0, 0, m_template.cx, m_template.cy);
    window->resize(client.right, client.bottom);

    // The window has its size before its controls exist, as on creation.
    HandleResize(client.right, client.bottom);

    // The watcher's parent is the window, so it is deleted along with the window; DestroyWindow
    // only clears the pointer. The callback finds the combo box whose list popup just opened.
    m_pEventFilter = new DropDownWatcher(window, [this](QObject* popup) {
        for (auto& c : m_controls) {
            auto* combo = qobject_cast<QComboBox*>(c->Widget());
            if (combo && combo->view()->parentWidget() == popup) {
                HandleDropDown(*c);
                return;
            }
        }
    });

    // Controls keep template order, and that order sets tab order and the first control to get
    // focus. If two items share an id, m_byId keeps the later one, but both stay in m_controls.
    for (const DialogItemTemplate& item : m_template.items) {
        QWidget* widget = MakeControl(item);
        auto control = std::make_unique<CDlgItem>(this, item, widget);
        ConfigureControl(*control, widget);
        ConnectNotifications(*control, widget);
        m_byId[item.id] = control.get();
        m_controls.push_back(std::move(control));
    }
    // Marks each control that another control names as its label, so that SetDlgItemText can
    // refresh accessible names when the label's text changes.
    for (auto& c : m_controls) {
        if (CDlgItem* label = GetDlgItem(c->Template().labelId))
            label->m_bNamesOthers = true;
    }
    UpdateTabOrder();
    return true;
}

QWidget* CDialogEx::MakeControl(const DialogItemTemplate& item)
{
    QWidget* parent = m_pWindow;
    const QString text = QString::fromUtf8(item.text ? item.text : "");
    QWidget* w = nullptr;
    switch (item.kind) {
    case ControlKind::Static: w = new QLabel(text, parent); break;
    case ControlKind::GroupBox: w = new CGroupFrame(text, parent); break;
    case ControlKind::PushButton: w = new QPushButton(text, parent); break;
    case ControlKind::RadioButton: w = new QRadioButton(text, parent); break;
    case ControlKind::CheckBox: w = new QCheckBox(text, parent); break;
    case ControlKind::Edit: w = new QLineEdit(text, parent); break;
    case ControlKind::ComboBox: w = new QComboBox(parent); break;
    }
    // Converts the item's dialog-unit rectangle to pixels; RECT right and bottom are edges, so
    // width is right minus left.
    const RECT r = DialogUnitsToPixels(m_baseUnits, item.x, item.y, item.cx, item.cy);
    w->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
    w->setEnabled((item.style & WS_DISABLED) == 0);
    // Hidden unless the template has WS_VISIBLE, and disabled when it has WS_DISABLED.
    w->setVisible((item.style & WS_VISIBLE) != 0);
    return w;
}

// SubclassDlgItem also calls this for replacement widgets, so each step must work on a widget that
// MakeControl did not create.
void CDialogEx::ConfigureControl(CDlgItem& control, QWidget* w)
{
    const DialogItemTemplate& item = control.Template();
    // The id is stored twice: item 1001 gets the property ctrlId 1001 and the object name
    // "ctrl1001".
    w->setProperty("ctrlId", item.id);
    w->setObjectName(QStringLiteral("ctrl%1").arg(item.id));

    switch (item.kind) {
    case ControlKind::Static:
        if (auto* label = qobject_cast<QLabel*>(w)) {
            Qt::Alignment align = Qt::AlignLeft;
            // The two low style bits choose the horizontal alignment; any value other than
            // SS_CENTER or SS_RIGHT stays left.
            if ((item.style & 0x3) == SS_CENTER)
                align = Qt::AlignHCenter;
            else if ((item.style & 0x3) == SS_RIGHT)
                align = Qt::AlignRight;
            label->setAlignment(align | Qt::AlignTop);
            label->setWordWrap(true);
            // Plain text, so any markup in template text is shown as typed.
            label->setTextFormat(Qt::PlainText);
            if (IsSunken(item)) {
                label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
                label->setLineWidth(1);
            }
        }
        break;
    case ControlKind::GroupBox:
        // A frame drawn over its neighbours; clicks go to the controls it frames.
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
        w->setFocusPolicy(Qt::NoFocus);
        break;
    case ControlKind::PushButton:
        if (auto* button = qobject_cast<QPushButton*>(w)) {
            // Enter is the dialog's: it clicks the focused button or runs OnOK.
            button->setAutoDefault(false);
            button->setDefault(false);
        }
        break;
    case ControlKind::RadioButton:
    case ControlKind::CheckBox:
        break;
    case ControlKind::Edit:
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            edit->setFrame((item.style & WS_BORDER) != 0);
            // The digit pattern also accepts an empty field. The edit is the validator's parent
            // and deletes it.
            if (item.style & ES_NUMBER) {
                static const QRegularExpression digits(QStringLiteral("[0-9]*"));
                edit->setValidator(new QRegularExpressionValidator(digits, edit));
            }
        }
        break;
    case ControlKind::ComboBox:
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            if (item.style & CBS_DROPDOWN) {
                combo->setEditable(true);
                // Shown as a field, chosen from the list: typed text would
                // show a value the tool never uses.
                combo->lineEdit()->setReadOnly(true);
            }
            // Enter in the field never adds an item to the list.
            combo->setInsertPolicy(QComboBox::NoInsert);
            const QRect g = combo->geometry();
            // The template height includes the opened list; the field is as high as its font makes it.
            control.m_nDroppedHeight = g.height();
            combo->setGeometry(g.x(), g.y(), g.width(), combo->sizeHint().height());
            // Each time this combo's list is shown, the watcher calls HandleDropDown.
            combo->view()->parentWidget()->installEventFilter(m_pEventFilter);
        }
        break;
    }
    // A tab stop in the template turns NoFocus or ClickFocus into StrongFocus, so Tab reaches the
    // control; this holds even for a group box.
    if (item.style & WS_TABSTOP) {
        if (w->focusPolicy() == Qt::NoFocus || w->focusPolicy() == Qt::ClickFocus)
            w->setFocusPolicy(Qt::StrongFocus);
    }
}

void CDialogEx::ConnectNotifications(CDlgItem& control, QWidget* w)
{
    // Each connection uses the widget as its context, so it ends when that widget is deleted. The
    // handles are also kept in m_connections so that DestroyWindow can disconnect them.
    const int id = control.GetDlgCtrlID();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        m_connections.push_back(
            QObject::connect(button, &QAbstractButton::clicked, w, [this, id] { SendCommand(id, BN_CLICKED); }));
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // activated is the operator's choice only; SetCurSel stays silent as on the platform.
        m_connections.push_back(
            QObject::connect(combo, &QComboBox::activated, w, [this, id](int) { SendCommand(id, CBN_SELCHANGE); }));
    }
}

// Links focusable controls in template order and skips those without tab focus. It runs again
// after SubclassDlgItem, because the replacement is a new widget.
void CDialogEx::UpdateTabOrder()
{
    QWidget* previous = nullptr;
    for (auto& c : m_controls) {
        QWidget* w = c->Widget();
        if (!w || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        if (previous)
            QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

// Each control that names a label takes the label's current text as its accessible name. A static
// control keeps its own text as its name and takes the label's text as its description.
void CDialogEx::UpdateAccessibleNames()
{
    for (auto& c : m_controls) {
        const int labelId = c->Template().labelId;
        QWidget* w = c->Widget();
        if (!w || labelId == 0)
            continue;
        const CDlgItem* label = GetDlgItem(labelId);
        if (!label)
            continue;
        const QString caption = QString::fromStdString(label->GetWindowText());
        if (c->Kind() == ControlKind::Static)
            w->setAccessibleDescription(caption); // a value box: its text stays its name
        else
            w->setAccessibleName(caption);
    }
}

// Puts member in place of the widget behind id and copies the old widget's geometry, text, enabled
// and visible state, and any explicit font. Returns false for an unknown id, a null member or a
// widget that is already bound.
bool CDialogEx::SubclassDlgItem(int id, QWidget* member)
{
    CDlgItem* control = GetDlgItem(id);
    if (!control || !member || control->Widget() == member)
        return false;
    QWidget* old = control->Widget();
    member->setParent(m_pWindow);
    if (old) {
        member->setGeometry(old->geometry());
        // Member goes just under the old widget, and the old widget is deleted below, so member
        // takes its place in the stacking order.
        member->stackUnder(old);
        SetWidgetText(member, WidgetText(old));
        member->setEnabled(old->isEnabled());
        // isHidden rather than isVisible: before the first show every control reads as not
        // visible, but isHidden keeps its own state.
        member->setVisible(!old->isHidden());
        if (old->testAttribute(Qt::WA_SetFont))
            member->setFont(old->font());
    }
    // ConfigureControl reads the combo's height from its current geometry, which was already cut
    // to the field's height. The template's dropped height is saved here and put back after.
    const int dropped = control->m_nDroppedHeight;
    control->Attach(member);
    ConfigureControl(*control, member);
    if (control->Kind() == ControlKind::ComboBox && dropped > 0)
        control->m_nDroppedHeight = dropped;
    ConnectNotifications(*control, member);
    // Bound members are not owned by the window; DestroyWindow takes them off it before the window
    // is deleted.
    m_bound.emplace_back(member);
    // Deleting the old widget also ends its connections, since each one used that widget as its
    // context.
    delete old;
    UpdateTabOrder();
    return true;
}

BOOL CDialogEx::Create() { return CreateAndShow(false); }

BOOL CDialogEx::CreateAndShow(bool modal)
{
    if (m_pWindow != nullptr)
        return TRUE;
    if (!CreateDialogWindow())
        return FALSE;
    // OnInitDialog may call EndDialog or DestroyWindow, so the window is checked again before each
    // later step.
    const BOOL focusDefault = OnInitDialog();
    if (!m_pWindow)
        return FALSE;
    // The fit comes before the size limits, so a fixed frame is locked at the fitted size.
    FitToScreen();
    if (IsSizable())
        ApplySizingMinimum();
    else
        m_pWindow->setFixedSize(m_pWindow->size());
    UpdateAccessibleNames();
    ApplyControlColours();
    // Ended during OnInitDialog: the window is never shown, and DoModal skips its loop and returns
    // the result at once.
    if (m_bEnded)
        return TRUE;
    if (modal) {
        // Owned, centred over its owner and kept above it; and modal before it
        // is shown, since Qt ignores a change of modality on a visible window.
        QWidget* owner = m_pParent && m_pParent->GetSafeHwnd() ? m_pParent->GetSafeHwnd()->window()
                                                               : DefaultOwner(this);
        if (owner && owner != m_pWindow)
            m_pWindow->setParent(owner, m_pWindow->windowFlags());
        m_pWindow->setWindowModality(Qt::ApplicationModal);
    }
    // The first move after showing runs FitToScreen again, once the real frame is known.
    m_bFitPending = true;
    m_pWindow->show();
    // A true result focuses the first enabled, visible tab stop in template order.
    if (focusDefault) {
        for (auto& c : m_controls) {
            QWidget* w = c->Widget();
            if (w && (c->Template().style & WS_TABSTOP) && w->isEnabled() && w->isVisible()) {
                w->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
    return TRUE;
}

// Returns -1 when the window cannot be made. The window is always destroyed before returning, so
// the same object can run DoModal again.
int CDialogEx::DoModal()
{
    if (!CreateAndShow(true))
        return -1;
    if (!m_bEnded && m_pWindow) {
        // The hook may end the dialog; the event loop is then skipped.
        if (auto& hook = ModalHook())
            hook(*this);
    }
    if (!m_bEnded && m_pWindow) {
        QEventLoop loop;
        m_pModalLoop = &loop;
        loop.exec(QEventLoop::DialogExec);
        m_pModalLoop = nullptr;
    }
    // A loop quit by DestroyWindow without EndDialog leaves the -1 that CreateDialogWindow stored.
    const int result = m_nModalResult;
    DestroyWindow();
    return result;
}

// Only hides the window. A modeless dialog keeps its window until DestroyWindow or the destructor.
void CDialogEx::EndDialog(int result)
{
    m_nModalResult = result;
    m_bEnded = true;
    if (m_pWindow)
        m_pWindow->hide();
    if (m_pModalLoop)
        m_pModalLoop->quit();
}

void CDialogEx::DestroyWindow()
{
    if (!m_pWindow)
        return;
    // The timers are deleted first, so none of them can post WM_TIMER during the rest of the
    // teardown.
    m_timers.clear();
    for (auto& c : m_connections)
        QObject::disconnect(c);
    m_connections.clear();
    // Members outlive the window: hand them back before Qt deletes its children.
    for (auto& member : m_bound) {
        if (member) {
            member->hide();
            member->setParent(nullptr);
        }
    }
    m_bound.clear();
    m_byId.clear();
    m_controls.clear();
    auto& live = LiveDialogs();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    // A dialog still open over this one keeps its window: Qt would delete it
    // with its parent.
    for (CDialogEx* other : live) {
        if (other->m_pWindow && other->m_pWindow->parentWidget() == m_pWindow.data())
            other->m_pWindow->setParent(nullptr, other->m_pWindow->windowFlags());
    }
    m_bFitPending = false;
    // The pointers are cleared before the window is deleted, so any handler reached while Qt
    // destroys it sees no window and returns early.
    QDialog* window = m_pWindow;
    m_pWindow = nullptr;
    m_hWnd = nullptr;
    m_pEventFilter = nullptr;
    // Lets DoModal return when the window is destroyed from inside its own loop.
    if (m_pModalLoop)
        m_pModalLoop->quit();
    delete window;
}

BOOL CDialogEx::OnInitDialog()
{
    // Loads member data into the controls (saveAndValidate FALSE). A TRUE result tells
    // CreateAndShow to focus the first tab stop.
    CDataExchange dx{this, FALSE};
    DoDataExchange(&dx);
    return TRUE;
}

void CDialogEx::DoDataExchange(CDataExchange*) {}

BOOL CDialogEx::UpdateData(BOOL saveAndValidate)
{
    // Returns TRUE in every case here, so OnOK always ends the dialog unless an override returns
    // FALSE.
    CDataExchange dx{this, saveAndValidate};
    DoDataExchange(&dx);
    return TRUE;
}

void CDialogEx::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialogEx::OnCancel() { EndDialog(IDCANCEL); }

// Empty defaults. Only the handlers that a derived map sends to them ever run.
void CDialogEx::OnPaint() {}
void CDialogEx::OnTimer(UINT_PTR) {}
void CDialogEx::OnSize(UINT, int, int) {}
void CDialogEx::OnSizing(UINT, RECT*) {}
void CDialogEx::OnCtlColor(CCtlColor*, CWnd*, UINT) {}
void CDialogEx::OnDrawItem(int, void*) {}

LRESULT CDialogEx::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Entries take the dialog, wParam and lParam; an entry's result is passed back to the caller.
    if (const AFX_MSGMAP_ENTRY* e = FindMessageEntry(GetMessageMap(), message, wParam))
        return e->pfn(this, wParam, lParam);
    return DefWindowProc(message, wParam, lParam);
}

// SendCommand(1001, BN_CLICKED) builds a wParam with low word 1001 and high word BN_CLICKED, and
// dispatches it at once.
void CDialogEx::SendCommand(int id, UINT code) { WindowProc(WM_COMMAND, MAKEWPARAM(id, code), 0); }

void CDialogEx::HandleKey(int key, bool& handled)
{
    handled = false;
    // Escape always sends IDCANCEL, even when the dialog has no Cancel button.
    if (key == Qt::Key_Escape) {
        handled = true;
        SendCommand(IDCANCEL, BN_CLICKED);
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        handled = true;
        QWidget* focus = m_pWindow ? m_pWindow->focusWidget() : nullptr;
        // Enter clicks the focused push button when it is enabled. Any other focus, including a
        // disabled button, sends IDOK.
        if (auto* button = qobject_cast<QPushButton*>(focus); button && button->isEnabled())
            button->click();
        else
            SendCommand(IDOK, BN_CLICKED);
    }
}

void CDialogEx::HandleClose()
{
    // Only a window with a system menu has a close box.
    if (m_template.style & WS_SYSMENU)
        SendCommand(IDCANCEL, BN_CLICKED);
}

void CDialogEx::HandlePaint()
{
    // A WM_PAINT handler that causes more painting does not recurse into itself.
    if (m_bInPaint)
        return;
    m_bInPaint = true;
    WindowProc(WM_PAINT, 0, 0);
    m_bInPaint = false;
}

void CDialogEx::HandleResize(int width, int height)
{
    if (!m_pWindow)
        return;
    UINT type = SIZE_RESTORED;
    // A minimised window reports 0 by 0 with SIZE_MINIMIZED, whatever size Qt still gives it.
    if (m_pWindow->isMinimized()) {
        type = SIZE_MINIMIZED;
        width = 0;
        height = 0;
    } else if (m_pWindow->isMaximized()) {
        type = SIZE_MAXIMIZED;
    }
    const QSize size(width, height);
    // Qt repeats sizes (a pending resize at show, a state change without a new
    // size); the platform reports each change once.
    if (m_bSizeReported && size == m_lastReportedSize && type == m_nLastReportedType)
        return;
    m_bSizeReported = true;
    m_lastReportedSize = size;
    m_nLastReportedType = type;
    // Width goes in the low word of lParam and height in the high word.
    WindowProc(WM_SIZE, type, MAKELPARAM(static_cast<UINT>(width), static_cast<UINT>(height)));
}

// The window manager resizes a frame without asking the window first, so the
// map's WM_SIZING rule is asked once, for a frame dragged down to nothing, and
// the smallest frame it allows becomes the window's minimum size. The minimum
// never exceeds the size the dialog has now, so showing it changes nothing,
// nor the screen's work area, so a maximise still fits a smaller screen.
void CDialogEx::ApplySizingMinimum()
{
    if (!m_pWindow)
        return;
    RECT frame;
    GetWindowRect(&frame);
    // An empty rectangle at the frame's top-left corner; the handler grows it to the smallest
    // frame it allows.
    RECT proposed{frame.left, frame.top, frame.left, frame.top};
    WindowProc(WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&proposed));
    // The frame's extra width and height beyond the client area, used to turn frame sizes into
    // client sizes.
    const int frameWidth = (frame.right - frame.left) - m_pWindow->width();
    const int frameHeight = (frame.bottom - frame.top) - m_pWindow->height();
    QSize limit = m_pWindow->size();
    if (const QScreen* screen = m_pWindow->screen())
        limit = limit.boundedTo(screen->availableGeometry().size() - QSize(frameWidth, frameHeight));
    // Example: the handler returns a frame 320 wide and the frame adds 16, so the minimum client
    // width is 304, capped by the current width and the work area.
    const int width = std::clamp<int>(proposed.right - proposed.left - frameWidth, 0, std::max(0, limit.width()));
    const int height = std::clamp<int>(proposed.bottom - proposed.top - frameHeight, 0, std::max(0, limit.height()));
    m_pWindow->setMinimumSize(width, height);
}

// Shrinks the client area to fit the work area minus the frame, then moves the window so that its
// whole frame is on screen. It does nothing for a maximised or full-screen window.
void CDialogEx::FitToScreen()
{
    if (!m_pWindow)
        return;
    const QScreen* screen = m_pWindow->screen();
    if (!screen || m_pWindow->isMaximized() || m_pWindow->isFullScreen())
        return;
    const QRect work = screen->availableGeometry();
    QRect frame = m_pWindow->frameGeometry();
    QSize extra = frame.size() - m_pWindow->size();
    // The guess applies only when there is no native window yet, the window has a frame and the
    // platform is not offscreen. With a font height of 16 the guess is 8 by 36 pixels.
    if (extra.isEmpty() && m_pWindow->windowHandle() == nullptr && !(m_pWindow->windowFlags() & Qt::FramelessWindowHint)
        && QGuiApplication::platformName() != QLatin1String("offscreen")) {
        // Before the first show the frame is unknown: leave room for a title
        // bar and borders until the window manager tells its own.
        extra = QSize(2 * 4, 4 + 2 * QFontMetrics(m_pWindow->font()).height());
    }
    extra = extra.expandedTo(QSize(0, 0));
    // The room is never below 1 by 1, even on a work area smaller than the frame.
    const QSize room = (work.size() - extra).expandedTo(QSize(1, 1));
    const QSize client = m_pWindow->size();
    const QSize fitted = client.boundedTo(room);
    if (fitted != client) {
        // A fixed frame may shrink too, so its limits go first.
        m_pWindow->setMinimumSize(m_pWindow->minimumSize().boundedTo(fitted));
        if (!IsSizable())
            m_pWindow->setMaximumSize(fitted);
        m_pWindow->resize(fitted);
        HandleResize(m_pWindow->width(), m_pWindow->height());
    }
    // The minimum never exceeds the room, including when no shrink was needed.
    m_pWindow->setMinimumSize(m_pWindow->minimumSize().boundedTo(room));
    if (!m_pWindow->isVisible())
        return;
    // Keep the whole frame on the screen.
    frame = m_pWindow->frameGeometry();
    QPoint at = frame.topLeft();
    // Example: a work area from x 0 to 1919 and a frame 400 wide at x 1700 is moved to x 1520. A
    // frame wider than the work area stays at the work area's left edge.
    at.setX(std::clamp(at.x(), work.left(), std::max(work.left(), work.right() + 1 - frame.width())));
    at.setY(std::clamp(at.y(), work.top(), std::max(work.top(), work.bottom() + 1 - frame.height())));
    if (at != frame.topLeft())
        m_pWindow->move(at);
}

void CDialogEx::HandleDropDown(CDlgItem& control)
{
    // The id is looked up again after CBN_DROPDOWN, because a handler that destroys the window
    // also clears m_byId.
    const int id = control.GetDlgCtrlID();
    SendCommand(id, CBN_DROPDOWN);
    if (CDlgItem* c = GetDlgItem(id))
        c->ApplyDroppedHeight();
}

// Sends each control a WM_CTLCOLOR request. Whatever the handler sets in the CCtlColor (font, text
// colour or transparent mode) is applied to the widget, and anything left unset leaves the widget
// as it is.
void CDialogEx::ApplyControlColours()
{
    for (auto& c : m_controls) {
        QWidget* w = c->Widget();
        if (!w)
            continue;
        CCtlColor dc;
        msgmap::CtlColorRequest request{&dc, c.get(), CtlColorType(c->Kind())};
        WindowProc(WM_CTLCOLOR, 0, reinterpret_cast<LPARAM>(&request));
        if (dc.Font()) {
            w->setFont(*dc.Font());
            // A line taller than its box is centred, not cut at the bottom:
            // the space it loses above the glyphs is the font's empty leading.
            auto* label = qobject_cast<QLabel*>(w);
            if (label && QFontMetrics(*dc.Font()).height() > label->contentsRect().height())
                label->setAlignment((label->alignment() & ~Qt::AlignVertical_Mask) | Qt::AlignVCenter);
        }
        if (dc.TextColour()) {
            const COLORREF rgb = *dc.TextColour();
            const QColor colour(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
            QPalette palette = w->palette();
            // Sets the three text roles, so that labels, edit text and button text all take the
            // colour.
            palette.setColor(QPalette::WindowText, colour);
            palette.setColor(QPalette::Text, colour);
            palette.setColor(QPalette::ButtonText, colour);
            w->setPalette(palette);
        }
        if (dc.BkMode() && *dc.BkMode() == CCtlColor::TRANSPARENT) {
            // The dialog's background is one plain colour, so a transparent
            // text looks the same painted over that colour by the control
            // itself; the dialog then need not repaint behind every change.
            QPalette palette = w->palette();
            palette.setColor(QPalette::Window, m_pWindow ? m_pWindow->palette().color(QPalette::Window)
                                                         : palette.color(QPalette::Window));
            w->setPalette(palette);
            w->setAutoFillBackground(true);
        }
    }
}

// ---------------------------------------------------------------------------
// Controls

CDlgItem* CDialogEx::GetDlgItem(int id) const
{
    // Null for an unknown id and after DestroyWindow, which clears the map.
    const auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : it->second;
}

// The first control in template order, or null when there are none.
CDlgItem* CDialogEx::GetTopWindow() const { return m_controls.empty() ? nullptr : m_controls.front().get(); }

void CDialogEx::SetDlgItemText(int id, const std::string& text)
{
    CDlgItem* c = GetDlgItem(id);
    if (!c)
        return;
    c->SetWindowText(text);
    // Only a label's new text changes another control's accessible name.
    if (c->m_bNamesOthers)
        UpdateAccessibleNames();
}

std::string CDialogEx::GetDlgItemText(int id) const
{
    const CDlgItem* c = GetDlgItem(id);
    return c ? c->GetWindowText() : std::string();
}

// The count is in bytes of UTF-8, not in characters.
int CDialogEx::GetDlgItemText(int id, std::string& text) const
{
    text = GetDlgItemText(id);
    return static_cast<int>(text.size());
}

void CDialogEx::CheckDlgButton(int id, UINT check)
{
    const CDlgItem* c = GetDlgItem(id);
    auto* button = c ? qobject_cast<QAbstractButton*>(c->Widget()) : nullptr;
    if (!button)
        return;
    // Auto-exclusive is turned off for a moment, because Qt will not uncheck the checked button of
    // an exclusive group. Any value other than BST_CHECKED unchecks, and an id with no button is
    // ignored.
    const bool exclusive = button->autoExclusive();
    button->setAutoExclusive(false);
    button->setChecked(check == BST_CHECKED);
    button->setAutoExclusive(exclusive);
}

UINT CDialogEx::IsDlgButtonChecked(int id) const
{
    const CDlgItem* c = GetDlgItem(id);
    const auto* button = c ? qobject_cast<const QAbstractButton*>(c->Widget()) : nullptr;
    // A push button that is not checkable always reads as unchecked.
    return button && button->isCheckable() && button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
}

void CDialogEx::CheckRadioButton(int firstId, int lastId, int checkId)
{
    // The range is inclusive: 1001 to 1003 with checkId 1002 checks 1002 and unchecks 1001 and
    // 1003. Ids without buttons are skipped.
    for (int id = firstId; id <= lastId; ++id)
        CheckDlgButton(id, id == checkId ? BST_CHECKED : BST_UNCHECKED);
}

// ---------------------------------------------------------------------------
// Timers

UINT_PTR CDialogEx::SetTimer(UINT_PTR id, UINT elapseMs)
{
    // A second SetTimer with the same id replaces the timer, and the old one is deleted when the
    // map entry is overwritten.
    auto timer = std::make_unique<QTimer>();
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(static_cast<int>(elapseMs));
    // The timer has no context object, but m_timers owns it, so deleting the timer also ends the
    // connection.
    QObject::connect(timer.get(), &QTimer::timeout, [this, id] { WindowProc(WM_TIMER, id, 0); });
    timer->start();
    m_timers[id] = std::move(timer);
    return id;
}

// FALSE when no timer has that id.
BOOL CDialogEx::KillTimer(UINT_PTR id) { return m_timers.erase(id) != 0 ? TRUE : FALSE; }

bool CDialogEx::HasTimer(UINT_PTR id) const { return m_timers.count(id) != 0; }

int CDialogEx::TimerInterval(UINT_PTR id) const
{
    const auto it = m_timers.find(id);
    // -1 for an id with no timer.
    return it == m_timers.end() ? -1 : it->second->interval();
}

// ---------------------------------------------------------------------------
// Window geometry and state

void CDialogEx::GetClientRect(RECT* rect) const
{
    *rect = RECT{};
    // The client origin is always 0,0; without a window the rectangle stays all zero.
    if (m_pWindow) {
        rect->right = m_pWindow->width();
        rect->bottom = m_pWindow->height();
    }
}

void CDialogEx::GetWindowRect(RECT* rect) const
{
    *rect = RECT{};
    if (m_pWindow) {
        // Includes the window manager's frame; right and bottom are exclusive edges, left plus
        // width.
        const QRect frame = m_pWindow->frameGeometry();
        rect->left = frame.left();
        rect->top = frame.top();
        rect->right = frame.left() + frame.width();
        rect->bottom = frame.top() + frame.height();
    }
}

void CDialogEx::ScreenToClient(POINT* point) const
{
    if (!m_pWindow)
        return;
    // Without a window the point is left unchanged.
    const QPoint p = m_pWindow->mapFromGlobal(QPoint(point->x, point->y));
    point->x = p.x();
    point->y = p.y();
}

void CDialogEx::ScreenToClient(RECT* rect) const
{
    POINT tl{rect->left, rect->top};
    POINT br{rect->right, rect->bottom};
    ScreenToClient(&tl);
    ScreenToClient(&br);
    *rect = RECT{tl.x, tl.y, br.x, br.y};
}

void CDialogEx::ClientToScreen(RECT* rect) const
{
    if (!m_pWindow)
        return;
    const QPoint tl = m_pWindow->mapToGlobal(QPoint(rect->left, rect->top));
    const QPoint br = m_pWindow->mapToGlobal(QPoint(rect->right, rect->bottom));
    *rect = RECT{tl.x(), tl.y(), br.x(), br.y()};
}

void CDialogEx::MoveWindow(int x, int y, int cx, int cy, BOOL repaint)
{
    if (!m_pWindow)
        return;
    // move places the frame, but resize sets the client size, so cx and cy do not include the
    // frame.
    m_pWindow->move(x, y);
    m_pWindow->resize(cx, cy);
    if (repaint)
        m_pWindow->update();
}

// The erase flag has no effect here.
void CDialogEx::Invalidate(BOOL erase) { InvalidateRect(nullptr, erase); }

void CDialogEx::InvalidateRect(const RECT* rect, BOOL)
{
    if (!m_pWindow)
        return;
    if (rect)
        m_pWindow->update(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
    else
        m_pWindow->update();
}

BOOL CDialogEx::IsIconic() const { return m_pWindow && m_pWindow->isMinimized(); }
BOOL CDialogEx::IsZoomed() const { return m_pWindow && m_pWindow->isMaximized(); }

void CDialogEx::SetIcon(const QIcon& icon, BOOL bigIcon)
{
    if (bigIcon)
        m_bigIcon = icon;
    else
        m_smallIcon = icon;
    if (m_pWindow)
        m_pWindow->setWindowIcon(m_bigIcon.isNull() ? m_smallIcon : m_bigIcon);
}

QIcon CDialogEx::GetIcon(BOOL bigIcon) const { return bigIcon ? m_bigIcon : m_smallIcon; }

QFont CDialogEx::GetQFont() const { return m_dialogFont; }

void CDialogEx::SetWindowText(const std::string& text)
{
    if (m_pWindow)
        m_pWindow->setWindowTitle(QString::fromStdString(text));
}

std::string CDialogEx::GetWindowText() const
{
    return m_pWindow ? m_pWindow->windowTitle().toStdString() : std::string();
}

// ---------------------------------------------------------------------------
// Combo boxes

int ComboInsertString(QComboBox& combo, int index, const std::string& text)
{
    const int count = combo.count();
    // An index that is negative or past the end appends: with 3 items, index -1 inserts at 3, and
    // 3 is returned.
    if (index < 0 || index > count)
        index = count;
    const int current = combo.currentIndex();
    combo.insertItem(index, QString::fromStdString(text));
    // Inserting into an empty box selects nothing on the platform; Qt would select the item.
    if (current < 0 && combo.currentIndex() >= 0)
        combo.setCurrentIndex(-1);
    return index;
}

int ComboAddString(QComboBox& combo, const std::string& text)
{
    const QString t = QString::fromStdString(text);
    int index = 0;
    // Keeps the list sorted without regard to case and inserts after equal items: with "apple" and
    // "Banana", adding "banana" goes to index 2.
    while (index < combo.count() && QString::compare(combo.itemText(index), t, Qt::CaseInsensitive) <= 0)
        ++index;
    return ComboInsertString(combo, index, text);
}

int ComboSetCurSel(QComboBox& combo, int index)
{
    // -1 passes this test, clears the selection and returns -1. Any other index out of range also
    // clears the selection and returns CB_ERR.
    if (index < -1 || index >= combo.count()) {
        combo.setCurrentIndex(-1);
        return CB_ERR;
    }
    combo.setCurrentIndex(index);
    return index;
}

int ComboGetCurSel(const QComboBox& combo) { return combo.currentIndex() < 0 ? CB_ERR : combo.currentIndex(); }

int ComboGetCount(const QComboBox& combo) { return combo.count(); }

int ComboGetLBText(const QComboBox& combo, int index, std::string& text)
{
    if (index < 0 || index >= combo.count()) {
        text.clear();
        return CB_ERR;
    }
    text = combo.itemText(index).toStdString();
    // The length is in bytes of UTF-8, and an index out of range clears the text.
    return static_cast<int>(text.size());
}

void ComboResetContent(QComboBox& combo) { combo.clear(); }
