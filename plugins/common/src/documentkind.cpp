// Document kinds from the shared MIME database (freedesktop.org shared-mime-info): the file
// name is matched against mime/globs2 and the type's readable comment is taken from
// mime/<type>.xml.
#include "pluginos/pluginos.h"

#include <fnmatch.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace pluginos {

namespace {

struct Glob
{
    int weight = 50;
    std::string mime;
    std::string pattern;
    bool caseSensitive = false;
};

struct Database
{
    std::string dir; // ".../mime"
    std::vector<Glob> globs;
    std::map<std::string, std::string> comments;
};

// Directories in search order: XDG_DATA_HOME when set and non-empty, then each non-empty entry of
// XDG_DATA_DIRS, or /usr/local/share then /usr/share when that is unset.
std::vector<std::string> DataDirs()
{
    std::vector<std::string> dirs;
    const char *home = std::getenv("XDG_DATA_HOME");
    if (home && *home)
        dirs.emplace_back(home);
    const char *env = std::getenv("XDG_DATA_DIRS");
    std::string list = (env && *env) ? env : "/usr/local/share:/usr/share";
    std::stringstream ss{list};
    for (std::string d; std::getline(ss, d, ':');)
        if (!d.empty())
            dirs.push_back(d);
    return dirs;
}

Database Load()
{
    Database db;
    for (const auto &d : DataDirs()) {
        std::ifstream in{d + "/mime/globs2"};
        if (!in)
            continue;
        // Only the first directory with a readable globs2 is used; later directories are never
        // merged in, and db.dir points at that directory's mime folder.
        db.dir = d + "/mime";
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#')
                continue;
            // weight:type:pattern[:flags[:...]]
            const auto a = line.find(':');
            // A line needs at least two colons; for example "50:text/plain:*.txt" gives weight 50,
            // type text/plain and pattern *.txt.
            const auto b = a == std::string::npos ? a : line.find(':', a + 1);
            if (b == std::string::npos)
                continue;
            Glob g;
            g.weight = std::atoi(line.substr(0, a).c_str());
            g.mime = line.substr(a + 1, b - a - 1);
            std::string rest = line.substr(b + 1);
            const auto c = rest.find(':');
            if (c != std::string::npos) {
                // Any "cs" in the flags after the pattern, as in "50:text/x-c:*.C:cs", makes the
                // match case-sensitive; the flags are then cut off the pattern.
                g.caseSensitive = rest.find("cs", c) != std::string::npos;
                rest.resize(c);
            }
            g.pattern = rest;
            if (!g.pattern.empty() && !g.mime.empty())
                db.globs.push_back(std::move(g));
        }
        break;
    }
    return db;
}

Database &Db()
{
    // Loaded once on first use; later changes to the database files are not seen.
    static Database db = Load();
    return db;
}

std::string Unescape(const std::string &s)
{
    static const std::pair<const char *, const char *> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    std::string out;
    // Scans left to right without rescanning its output, so "&amp;lt;" becomes "&lt;"; an
    // unrecognized "&" is copied as is.
    for (std::size_t i = 0; i < s.size();) {
        bool replaced = false;
        if (s[i] == '&') {
            for (const auto &[from, to] : entities) {
                const std::string f{from};
                if (s.compare(i, f.size(), f) == 0) {
                    out += to;
                    i += f.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += s[i++];
    }
    return out;
}

std::string CommentOf(Database &db, const std::string &mime)
{
    auto it = db.comments.find(mime);
    if (it != db.comments.end())
        return it->second;
    std::string comment;
    // Type names containing ".." are refused, so the file opened stays under the mime folder; such
    // types cache as empty.
    if (mime.find("..") == std::string::npos) {
        std::ifstream in{db.dir + "/" + mime + ".xml"};
        std::stringstream buf;
        buf << in.rdbuf();
        const std::string xml = buf.str();
        // The untranslated comment is the one without an xml:lang attribute.
        const std::string open = "<comment>";
        const auto start = xml.find(open);
        if (start != std::string::npos) {
            const auto end = xml.find("</comment>", start);
            if (end != std::string::npos)
                comment = Unescape(xml.substr(start + open.size(), end - start - open.size()));
        }
    }
    // Empty results are cached too, so a type with no readable comment is not looked up again.
    db.comments.emplace(mime, comment);
    return comment;
}

} // namespace

std::string DocumentKind(const std::string &path)
{
    Database &db = Db();
    const auto slash = path.rfind('/');
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path ending in "/" has no name and gets no kind.
    if (leaf.empty())
        return {};
    const Glob *best = nullptr;
    for (const auto &g : db.globs) {
        // Patterns match case-insensitively unless flagged cs.
        if (::fnmatch(g.pattern.c_str(), leaf.c_str(), g.caseSensitive ? 0 : FNM_CASEFOLD) != 0)
            continue;
        // The highest weight wins, ties go to the longer pattern, and on a full tie the earlier
        // entry stays: "a.tar.gz" matching "*.gz" and "*.tar.gz" at equal weight takes the latter.
        if (!best || g.weight > best->weight || (g.weight == best->weight && g.pattern.size() > best->pattern.size()))
            best = &g;
    }
    return best ? CommentOf(db, best->mime) : std::string{};
}

} // namespace pluginos
