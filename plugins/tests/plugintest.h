#pragma once
// Shared helpers of the plug-in tests: temp folders, file bytes, binding with a check.
#include "fw/pluginhost.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace plugintest {

using namespace fw::plugin;

inline std::string PluginDir()
{
    return NAS_PLUGIN_DIR;
}

// Loads the plug-ins of the program folder into the default host, as a program's start-up does.
inline void LoadPlugins()
{
    RuntimeInitExternalClasses();
}

// A routine bound by name; the test fails (not crashes) when the name is unknown.
template <class Sig> Sig *Must(const std::string &name)
{
    Sig *f = Bind<Sig>(name);
    EXPECT_NE(f, nullptr) << "no routine bound for \"" << name << "\"";
    return f;
}

class TempDir
{
  public:
    TempDir()
    {
        const char *base = std::getenv("TMPDIR");
        std::string tmpl = std::string{base && *base ? base : "/tmp"} + "/nas-plugins-XXXXXX";
        if (::mkdtemp(tmpl.data()))
            path_ = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty()) {
            // Restore write permission on anything a test locked, so it can be removed.
            for (auto &e : std::filesystem::recursive_directory_iterator(path_, ec))
                ::chmod(e.path().c_str(), 0700);
            std::filesystem::remove_all(path_, ec);
        }
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out{path, std::ios::binary | std::ios::trunc};
    out << bytes;
}

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in{path, std::ios::binary};
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// True when the folder's file system keeps user extended attributes.
inline bool XattrsSupported(const std::string &dir)
{
    const std::string probe = dir + "/.xattr-probe";
    WriteFile(probe, "");
    const bool ok = ::setxattr(probe.c_str(), "user.nas.probe", "1", 1, 0) == 0;
    ::unlink(probe.c_str());
    return ok;
}

inline std::string GetXattr(const std::string &path, const std::string &name)
{
    char buf[4096];
    const ssize_t n = ::getxattr(path.c_str(), name.c_str(), buf, sizeof buf);
    return n < 0 ? std::string{} : std::string(buf, static_cast<std::size_t>(n));
}

inline bool HasXattr(const std::string &path, const std::string &name)
{
    return ::getxattr(path.c_str(), name.c_str(), nullptr, 0) >= 0;
}

inline ObjectRef Item(const std::string &path)
{
    return NewFolderItem(fw::FolderItem{path});
}

} // namespace plugintest
