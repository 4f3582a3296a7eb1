/*
 * Finds the entry of a folder of links that resolves to the same device as a given path, comparing
 * realpath results. Names are sorted so the first match is stable, and the path comes back
 * unchanged when nothing matches.
 */
#include "tools/record/StableDevice.h"

#include <dirent.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

namespace record
{
namespace
{

std::string Resolved(const std::string& path)
{
    // With a null buffer realpath allocates the result, so it is freed after copying; failure
    // yields an empty string.
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r)
        return {};
    std::string s(r);
    std::free(r);
    return s;
}

} // namespace

std::string StableDevicePath(const std::string& path, const std::string& byIdDir)
{
    const std::string target = Resolved(path);
    // A path that cannot be resolved, or already lies in byIdDir, is returned as it is.
    if (target.empty() || path.rfind(byIdDir + "/", 0) == 0)
        return path;
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(byIdDir.c_str())) {
        while (dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end()); // the same choice every time
    for (const std::string& name : names) {
        const std::string link = byIdDir + "/" + name;
        if (link != path && Resolved(link) == target)
            return link;
    }
    return path;
}

} // namespace record
