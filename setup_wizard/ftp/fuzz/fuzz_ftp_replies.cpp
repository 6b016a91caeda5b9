// Fuzzes the FTP client's reply parsing and stage machine with hostile server replies.
//
// Input: byte 0 picks the stage the client is in when the bytes arrive (bits 0-3), whether a
// directory to change to is set (bit 4), the first entry of the list (bits 5-6: none, a file, a
// folder) and the line terminator (bit 7: CR LF, or the empty text that stands for it); byte 1
// is the size of the pieces the rest arrives in (so lines are split across reads); the rest is
// what the server sends on the control connection. No connection is made: the client is never
// started, every command it writes goes to an unconnected socket, and its data port is one no
// socket can listen on.
#include "FTPUploadSocket.h"

#include "fw/application.h"
#include "fw/folderitem.h"

#include <QCoreApplication>
#include <QEvent>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void Broken()
{
    __builtin_trap();
}

const char *const kStages[] = {"CONNECT", "USER", "PASS", "CWD", "MKD", "TYPE", "PORT", "STOR", "QUIT", "", "BOGUS"};

// A file and a folder to list, in a folder of their own.
std::string gFile;
std::string gFolder;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    fw::InitFramework();
    char pattern[] = "/tmp/ftp-fuzz.XXXXXX";
    const char *dir = mkdtemp(pattern);
    if (dir == nullptr)
        Broken();
    gFolder = std::string(dir) + "/folder";
    gFile = std::string(dir) + "/file.bin";
    fw::FolderItem(gFolder).CreateAsFolder();
    auto out = fw::BinaryStream::Create(fw::FolderItem(gFile));
    if (out)
        out->Write("firmware");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t mode = data[0];
    const std::size_t piece = static_cast<std::size_t>(data[1]) + 1;
    const std::string replies(reinterpret_cast<const char *>(data + 2), size - 2);

    {
        FTPUploadSocket client;
        client.Address = "127.0.0.1";
        client.Username = "admin";
        client.Password = "secret";
        client.Directory = (mode & 0x10) != 0 ? "/mnt/tmp" : "";
        client.CRLF = (mode & 0x80) != 0 ? "" : "\r\n";
        client.DataPort = -100000; // never a port to listen on
        switch ((mode >> 5) & 3) {
        case 1:
            client.Files.emplace_back(gFile);
            break;
        case 2:
            client.Files.emplace_back(gFolder);
            client.Files.emplace_back(gFile);
            break;
        default:
            break;
        }
        client.gFileQty = static_cast<int>(client.Files.size()) - 1;
        client.Stage = kStages[(mode & 0x0F) % std::size(kStages)];
        int progress = 0;
        client.Progress = [&progress](int percent) {
            if (percent < 0 || percent > 100)
                Broken();
            progress = percent;
        };

        for (std::size_t at = 0; at < replies.size(); at += piece) {
            client.Receive(replies.substr(at, piece));
            // Every complete line has been handled; only a partial one may wait.
            if (client.Buffer.find("\r\n") != std::string::npos)
                Broken();
            if (client.gCurFile < 0 || client.gCurFile > client.gFileQty)
                Broken();
        }
        if (client.Busy())
            Broken(); // never started, so never busy
    }
    // The socket's queued error reports belong to the client just gone, and its Qt objects wait
    // for deletion: run both now, so that nothing piles up from one input to the next.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return 0;
}
