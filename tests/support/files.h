#pragma once
// Temporary folders and whole-file reads and writes for tests.
#include <string>
#include <vector>

namespace testsupport {

// A new folder under the system's temporary folder ($TMPDIR, else /tmp) with a random name that
// starts with prefix; removed with its content at the end, also where a test took permissions
// away. Throws when it cannot be made.
class TempDir
{
  public:
    explicit TempDir(const std::string &prefix = "nas-test");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // path()/name.
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    // Names of the entries directly inside, sorted.
    std::vector<std::string> Names() const;

  private:
    std::string path_;
};

// Writes bytes to path (replacing it), making its missing folders first. Throws on failure.
void WriteFile(const std::string &path, const std::string &bytes);
// The whole content of path; "" when it cannot be read.
std::string ReadFile(const std::string &path);

} // namespace testsupport
