/*
 * Temporary folders and whole-file reads and writes for tests. TempDir gets a unique name from
 * mkdtemp. Its destructor gives the owner full rights on the folder and on every subfolder before
 * remove_all, so content a test locked can still go; all errors are collected in an error_code, so
 * it never throws. WriteFile creates missing parent folders and throws on failure, while ReadFile
 * returns "" when the file cannot be read.
 */
#include "files.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir(const std::string &prefix)
{
    // mkdtemp replaces the six X's in place, so pattern itself becomes the folder's path.
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Folders a test made read-only or closed must be opened again before their content can go.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    // Each folder is opened up as it is reached, before the iterator steps into it, and symlinks
    // are left alone so no target outside the folder changes. An error only ends the walk;
    // remove_all still tries.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::Names() const
{
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(path_))
        out.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order; sorting makes the result the same on every run.
    std::sort(out.begin(), out.end());
    return out;
}

void WriteFile(const std::string &path, const std::string &bytes)
{
    const fs::path parent = fs::path{path}.parent_path();
    if (!parent.empty())
        fs::create_directories(parent);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checking the stream after close also catches a failure to write out data that was still
    // buffered.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace testsupport
