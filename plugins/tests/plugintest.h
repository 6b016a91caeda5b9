#pragma once
// Shared helpers of the plug-in tests: extended attributes, binding with a check (temporary
// folders and file bytes are testsupport's).
#include "files.h"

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
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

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
