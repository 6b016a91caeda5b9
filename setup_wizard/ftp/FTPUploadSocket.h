#pragma once
// Active-mode FTP upload client: logs in, changes to a directory, switches to binary and
// stores each file of its list over a data connection that the server opens to us (folders
// of the list are created with MKD). Nothing here knows about storage devices.
#include "fw/folderitem.h"
#include "fw/net.h"
#include "fw/timer.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class FTPUploadSocket;

// The data connection: listens on the announced port, accepts the server's connection and
// sends the current file in 64 KiB chunks. One chunk at a time is read and waiting in the
// program; the next is read only once the previous one has been written out and the
// system's send queue has drained below a bound, so that memory stays flat, progress follows
// what actually left, and the inactivity timer is fed as long as bytes keep leaving.
class FTPDataSocket : public fw::TCPSocket
{
  public:
    explicit FTPDataSocket(FTPUploadSocket *owner);
    ~FTPDataSocket() override;

    FTPUploadSocket *ControlSock;
    std::int64_t gFileSize = 0;
    std::unique_ptr<fw::BinaryStream> gBS;
    int gBufferSize = 65536;
    std::int64_t gFileSent = 0;

    void Connected_();
    void SendComplete_(bool userAborted);
    void Error_();

    // The control connection calls these: a new data port is being listened on, and the server
    // has answered STOR with "transfer starting".
    void PrepareForFile();
    void TransferAccepted();
    // True once the current file has been sent in full and the connection closed after it.
    bool FileHandedOver() const { return started_ && atEnd_; }

    // Most bytes the system keeps unsent before it stops taking more from us: keeps the send
    // queue, and with it the gap between progress and what reached the server, short.
    static constexpr int kMaxUnsent = 128 * 1024;
    // Most bytes left in the system's send queue (unsent or not yet acknowledged) when the next
    // chunk is read; the bound that holds where the system cannot limit unsent bytes itself.
    static constexpr int kMaxQueued = 2 * 1024 * 1024;

  private:
    void startFile();
    void sendChunk();
    void pump();
    void watchQueue();
    void stopWatching();
    void endFile();
    std::int64_t bytesInFlight() const;
    std::unique_ptr<fw::Timer> queueWatch_; // looks at the send queue while waiting for it
    std::int64_t lastInFlight_ = -1;
    bool atEnd_ = false;
    bool connected_ = false; // the server has connected to us
    bool accepted_ = false;  // the server has confirmed the STOR
    bool started_ = false;
    bool failed_ = false; // the connection broke before the file was handed over
};

// Ends an upload after a period without a reply line or a chunk handed over.
class FTPTimeoutTimer : public fw::Timer
{
  public:
    FTPTimeoutTimer(FTPUploadSocket *owner, int periodMs);
    FTPUploadSocket *SocketHandle;
};

class FTPUploadSocket : public fw::TCPSocket
{
  public:
    FTPUploadSocket();
    ~FTPUploadSocket() override;
    FTPUploadSocket(const FTPUploadSocket &) = delete;
    FTPUploadSocket &operator=(const FTPUploadSocket &) = delete;

    // Set by the owner before Start (Address and Port come from the socket).
    std::string Username;
    std::string Password;
    std::string Directory;
    std::vector<fw::FolderItem> Files{fw::FolderItem()}; // a new client's list holds one empty entry
    std::string CRLF{"\r\n"};                            // an empty value counts as CR LF
    std::string Buffer;
    int gCurFile = 0;
    int gFileQty = 0;
    int gFileSize = 0;
    int DataPort = 12345;
    std::string Stage;
    std::unique_ptr<FTPDataSocket> DataSock;
    std::unique_ptr<FTPTimeoutTimer> Timeout;

    // Events raised to the owner (synchronously, on the thread that raises them).
    std::function<void()> Done;
    std::function<void(const std::string &message)> Error;
    std::function<void(const std::string &status)> StatusChange;
    std::function<void(int percent)> Progress;
    std::function<void()> Starting;

    void ClearFiles();
    void Start();
    void Stop();
    void Finished();
    void Finished(const std::string &message);
    void CallProgress(int percent);
    void CallStatusChange(const std::string &status);
    void CallTimeout();
    void ResetTimer();
    // The data connection broke before the file was handed over, for this reason.
    void DataConnectionFailed(const std::string &message);
    std::string GetLocalIP() const;
    // "PORT a,b,c,d,p1,p2" for a dotted IPv4 address and a port.
    static std::string PortCommand(const std::string &address, int port);

    bool Busy() const { return active_; }

    // Bytes the server sent on the control connection: every complete reply line among them
    // (with what came before) is handled in turn, a partial line waits for the rest. The
    // control connection's data event feeds this; tests and the fuzzer feed it directly.
    void Receive(const std::string &bytes);

    // The current entry, or null when it is missing (an empty entry or past the end).
    const fw::FolderItem *CurrentEntry() const;

  private:
    void Connected_();
    void DataAvailable_();
    void Error_();
    void ParseBuffer();
    void ChangeStage(const std::string &stage, const std::string &command, const std::string &status);
    void SendPort(int port);
    void NextEntry();
    void Fail(const std::string &reply);
    bool listenForData(int port);
    void raiseStatus(const std::string &s);
    const std::string &terminator() const;

    bool active_ = false;     // an upload is under way
    bool typeSent_ = false;   // TYPE I went out in this upload
    std::string dataFailure_; // the data connection broke; the server's reply is awaited
    // The lines of a multi-line reply before its final line, kept until that line has come so
    // that a refusal can show the reply whole.
    std::vector<std::string> replyLines_;
    std::size_t replyBytes_ = 0;
};
