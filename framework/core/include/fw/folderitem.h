#pragma once
#include "fw/core.h"
#include "fw/date.h"
#include <memory>

// The end tests are named EOF() as the programs call them; the C library's EOF macro (pulled in
// by <string>) would turn every such call into "(-1)()". Use std::char_traits<char>::eof().
#ifdef EOF
#undef EOF
#endif

namespace fw {

// A file or folder of the file system, by path (byte string: non-UTF-8 names survive).
class FolderItem
{
  public:
    FolderItem() = default;
    explicit FolderItem(const std::string &path);
    bool IsValid() const { return !path_.empty(); }

    std::string AbsolutePath() const { return path_; }
    std::string ShellPath() const { return path_; }
    std::string Name() const;
    bool Exists() const;
    bool Directory() const;     // an existing folder (following links)
    bool IsLink() const;        // a symbolic link
    bool IsRegularFile() const; // not following links
    bool IsWriteable() const;
    std::int64_t Length() const; // 0 for folders / missing
    Date ModificationDate() const;
    Date CreationDate() const;
    FolderItem Child(const std::string &name) const;
    FolderItem Parent() const;
    // Number of entries of a folder (without "." and ".."), sorted by name.
    int Count() const;
    // Entry by 1-based index in name order; invalid when out of range.
    FolderItem Item(int index) const;
    std::vector<FolderItem> Children() const;
    bool CreateAsFolder() const; // False on failure
    bool Delete() const;
    bool Rename(const std::string &newName) const; // within the same folder
    int LastErrorCode() const { return lastError_; }

  private:
    struct Listing; // cached sorted entry names of a folder
    const std::vector<std::string> &entryNames() const;
    std::string path_;
    mutable int lastError_ = 0;
    mutable std::shared_ptr<Listing> listing_;
};

// The folder part of a path, read from its text alone: everything before its last slash, "/" for
// an entry of the root, "." for a bare name (an entry of the current folder).
std::string FolderOfPath(const std::string &path);
// The path of `name` (a name, or a relative path) in the folder `folder`: one slash between the
// two, also in the root ("/name").
std::string PathInFolder(const std::string &folder, const std::string &name);

// A file of the program's folder by relative name.
FolderItem GetFolderItemFromProgramFolder(const std::string &name);

// A binary stream over a file.
class BinaryStream
{
  public:
    static std::unique_ptr<BinaryStream> Open(const FolderItem &f, bool readWrite = false);
    static std::unique_ptr<BinaryStream> Create(const FolderItem &f); // truncates
    ~BinaryStream();
    std::string Read(std::size_t n);
    bool Write(const std::string &bytes);
    std::int64_t Length() const;
    std::int64_t Position() const;
    void SetPosition(std::int64_t p);
    bool EOF() const;
    bool Close();
    int LastErrorCode() const { return err_; }

  private:
    BinaryStream() = default;
    int fd_ = -1;
    int err_ = 0;
    bool eof_ = false;
};

} // namespace fw
