#include "CopyExcludes.h"

#include "BackupHost.h"
#include "Log_Module.h"

#include "fw/text.h"
#include "fw/thread.h"

namespace backup {

std::string get_ext(const std::string &name)
{
    const int n = fw::CountFields(name, ".");
    if (n < 2)
        return "";
    return "*." + fw::NthField(name, ".", n);
}

bool is_in_ext_list(const BackupHost &host, const std::string &ext)
{
    if (ext.empty())
        return false;
    const std::string list = fw::ReplaceAll(host.Excludes(), "\n", " ");
    const int lines = fw::CountFields(list, "\r");
    for (int i = 1; i <= lines; ++i) {
        if (fw::StrComp(ext, fw::Trim(fw::NthField(list, "\r", i)), 1) == 0)
            return true;
        fw::YieldToNext();
    }
    return false;
}

namespace detail {

bool excluded(const BackupHost &host, const std::string &name, const std::string &srcPath, int t_id)
{
    if (!is_in_ext_list(host, get_ext(name)))
        return false;
    Log_Module::add_log("Source file[" + srcPath + "] in excluded extensions list, skipped", 0, t_id);
    return true;
}

} // namespace detail
} // namespace backup
