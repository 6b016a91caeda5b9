#include "CopyExcludes.h"

#include "BackupHost.h"
#include "Log_Module.h"

#include "fw/text.h"
#include "fw/thread.h"

#include <algorithm>

namespace backup {
namespace {

// What separates the entries people type: commas, semicolons, blanks and line ends of any kind.
constexpr const char *kSeparators = ",; \t\r\n\v\f";
// Characters a pattern would need wildcards for; a run compares extensions as text.
constexpr const char *kWildcards = "*?[]";

enum class Refusal { None, Path, Name, Several, Wildcard, NoExtension };

// The pattern "*.ext" an entry stands for, or why it stands for none.
Refusal patternOf(const std::string &entry, std::string &pattern)
{
    if (entry.find('/') != std::string::npos)
        return Refusal::Path;
    std::string ext;
    bool marked = true; // written with "*." or "." before the extension
    if (entry.rfind("*.", 0) == 0) {
        ext = entry.substr(2);
        if (ext.empty()) {
            pattern = "*."; // the names that end in a dot
            return Refusal::None;
        }
    } else if (entry.front() == '.') {
        ext = entry.substr(1);
    } else {
        ext = entry;
        marked = false;
    }
    if (ext.empty())
        return Refusal::NoExtension;
    if (ext.find_first_of(kWildcards) != std::string::npos)
        return Refusal::Wildcard;
    if (ext.find('.') != std::string::npos)
        return marked ? Refusal::Several : Refusal::Name;
    pattern = "*." + ext;
    return Refusal::None;
}

std::string reasonFor(Refusal r)
{
    switch (r) {
    case Refusal::Path:
        return "it holds a path, and only the extensions of file names are compared";
    case Refusal::Name:
        return "it is a file name, not an extension";
    case Refusal::Several:
        return "a file's extension is only the text after the last \".\" of its name";
    case Refusal::Wildcard:
        return "no wildcard is understood other than the \"*.\" before an extension";
    case Refusal::NoExtension:
    case Refusal::None:
        break;
    }
    return "it names no extension";
}

std::vector<std::string> entriesOf(const std::string &text)
{
    std::vector<std::string> out;
    std::size_t pos = 0;
    while ((pos = text.find_first_not_of(kSeparators, pos)) != std::string::npos) {
        const std::size_t end = text.find_first_of(kSeparators, pos);
        out.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end;
    }
    return out;
}

// The running task's list, read once per text: a run asks for it before every file.
const std::vector<std::string> &patternsOf(const std::string &text)
{
    static std::string readText;
    static std::vector<std::string> read;
    static bool done = false;
    if (!done || text != readText) {
        read = ParseExcludedExtensions(text).patterns;
        readText = text;
        done = true;
    }
    return read;
}

} // namespace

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
    // Rows stored by earlier versions may hold the list in any of the forms people type; they
    // exclude what they were meant to.
    const std::vector<std::string> patterns = patternsOf(host.Excludes());
    for (const std::string &pattern : patterns) {
        if (fw::StrComp(ext, pattern, 1) == 0)
            return true;
        fw::YieldToNext();
    }
    return false;
}

ExcludedExtensions ParseExcludedExtensions(const std::string &text)
{
    ExcludedExtensions out;
    for (const std::string &entry : entriesOf(text)) {
        std::string pattern;
        if (patternOf(entry, pattern) != Refusal::None) {
            out.refused.push_back(entry);
            continue;
        }
        const bool known = std::any_of(out.patterns.begin(), out.patterns.end(),
                                       [&pattern](const std::string &p) { return fw::StrComp(p, pattern, 1) == 0; });
        if (!known)
            out.patterns.push_back(pattern);
    }
    return out;
}

std::string ExcludedExtensionsText(const std::vector<std::string> &patterns)
{
    return fw::Join(patterns, "\r");
}

std::string RefusedExtensionReason(const std::string &entry)
{
    std::string pattern;
    return reasonFor(entry.empty() ? Refusal::NoExtension : patternOf(entry, pattern));
}

std::string RefusedExtensionMessage(const std::string &entry)
{
    return "Excluded extension \"" + entry + "\" cannot be used: " + RefusedExtensionReason(entry) +
           ".\nWrite each extension as \".tmp\", \"tmp\" or \"*.tmp\", separated by commas, semicolons, blanks or "
           "lines.";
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
