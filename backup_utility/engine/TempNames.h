#pragma once
// The temporary names copies are written under: a copy (or a link made again) is made under a
// name of the form ".~backup-" + 16 lower-case hex digits + ".part", drawn at random for every
// entry and never one that exists already, and takes its real name only when it is whole. Names
// of this form in a destination folder are the engine's own leftovers of killed runs.
#include <cerrno>
#include <string>
#include <unistd.h>
#include <utility>

namespace backup {

// True when `name` has the temporary-name form.
bool IsTempName(const std::string &name);

} // namespace backup

namespace backup::detail {

// A new name of the temporary-name form, drawn at random.
std::string RandomTempName();

// Makes a new entry under a fresh temporary name in dirFd with make(dirFd, name), which fails with
// EEXIST when the name is taken; the name is never one that exists already. -1 with errno.
template <class Make> int makeTemp(int dirFd, std::string &name, Make make)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = RandomTempName();
        const int r = make(dirFd, name.c_str());
        if (r >= 0 || errno != EEXIST)
            return r;
    }
    errno = EEXIST;
    return -1;
}

// Removes the entry written under a temporary name unless it was renamed into place; runs also
// when the worker is killed during the copy.
class TempEntry
{
  public:
    TempEntry(int dirFd, std::string name) : dirFd_{dirFd}, name_{std::move(name)} {}
    ~TempEntry()
    {
        if (!kept_)
            ::unlinkat(dirFd_, name_.c_str(), 0);
    }
    TempEntry(const TempEntry &) = delete;
    TempEntry &operator=(const TempEntry &) = delete;
    const std::string &name() const { return name_; }
    void keep() { kept_ = true; }

  private:
    int dirFd_;
    std::string name_;
    bool kept_ = false;
};

// Removes the leftovers of killed runs from a destination folder: entries of the temporary-name
// form that are not folders. A file that another copy holds locked is being written right now
// and stays. Links are removed as links, never followed.
void RemoveLeftovers(int dirFd);

} // namespace backup::detail
