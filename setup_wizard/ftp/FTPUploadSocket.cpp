#include "FTPUploadSocket.h"

#include "fw/errorwords.h"
#include "fw/text.h"
#include "fw/thread.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace {

// The reply code: the leading digits of the line's first blank-separated field, 0 when that
// field does not begin with a digit.
int replyCode(const std::string &line)
{
    int code = 0;
    std::size_t i = 0;
    int digits = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && digits < 9) {
        code = code * 10 + (line[i] - '0');
        ++i;
        ++digits;
    }
    return code;
}

// A reply line is final unless it is a continuation line ("230-..." or one starting with a blank).
bool isFinalLine(const std::string &line)
{
    if (!line.empty() && line[0] == ' ')
        return false;
    if (line.size() < 4)
        return true;
    return line[3] != '-';
}

// The text of a reply that spans several lines: its code once, then the text of each line, one
// a line ("550 The share is read-only.\nAsk the administrator."), so that a refusal reads as the
// server wrote it without its code repeated on every line. Only a prefix of the final line's code
// is taken off a line; a line without one (" text", or another code) keeps all it says. A final
// line without a code of three digits leaves every line as it came.
std::string wholeReply(const std::vector<std::string> &inner, const std::string &last)
{
    if (inner.empty())
        return last;
    const bool coded = last.size() >= 3 && std::isdigit(static_cast<unsigned char>(last[0])) &&
                       std::isdigit(static_cast<unsigned char>(last[1])) &&
                       std::isdigit(static_cast<unsigned char>(last[2])) && (last.size() == 3 || last[3] == ' ');
    std::string text;
    if (!coded) {
        for (const std::string &l : inner)
            text += l + "\n";
        return text + last;
    }
    const std::string code = last.substr(0, 3);
    const auto textOf = [&code](std::string l) {
        if (l.compare(0, 3, code) == 0 && (l.size() == 3 || l[3] == '-' || l[3] == ' '))
            l.erase(0, std::min<std::size_t>(4, l.size()));
        const std::size_t from = l.find_first_not_of(" \t");
        if (from == std::string::npos)
            return std::string{};
        const std::size_t to = l.find_last_not_of(" \t\r");
        return l.substr(from, to - from + 1);
    };
    text = code;
    bool first = true;
    const auto add = [&](const std::string &line) {
        const std::string t = textOf(line);
        if (t.empty())
            return;
        text += first ? " " : "\n";
        text += t;
        first = false;
    };
    for (const std::string &l : inner)
        add(l);
    add(last);
    return text;
}

// Most bytes of a multi-line reply kept for its message; a server that never ends its reply
// cannot make the client hold more.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// How often the data connection looks at the system's send queue while it waits for it.
constexpr int kQueueWatchMs = 10;

const std::string kDefaultTerminator{"\r\n"};

bool hasLineBreak(const std::string &s)
{
    return s.find('\r') != std::string::npos || s.find('\n') != std::string::npos;
}

// A socket's error number with the system's words for it: "102 (Connection refused)".
std::string socketCause(const fw::TCPSocket &s)
{
    const std::string words = s.LastErrorMessage();
    return std::to_string(s.LastErrorCode()) + (words.empty() ? std::string{} : " (" + words + ")");
}

// Text received from the server as it is shown: line ends between its lines, none at the end.
std::string receivedText(std::string text)
{
    text = fw::ReplaceAll(text, "\r\n", "\n");
    text = fw::ReplaceAll(text, "\r", "\n");
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// FTPTimeoutTimer

FTPTimeoutTimer::FTPTimeoutTimer(FTPUploadSocket *owner, int periodMs) : SocketHandle{owner}
{
    SetPeriod(periodMs == 0 ? 10000 : periodMs);
    SetMode(ModeOff);
    Action = [this] { SocketHandle->CallTimeout(); };
}

// ---------------------------------------------------------------------------------------------
// FTPDataSocket

FTPDataSocket::FTPDataSocket(FTPUploadSocket *owner) : ControlSock{owner}
{
    Connected = [this] { Connected_(); };
    SendComplete = [this](bool aborted) { SendComplete_(aborted); };
    // Bytes moving from the program's buffer to the system: the transfer is alive.
    SendProgress = [this](int) {
        if (!atEnd_ && started_)
            ControlSock->ResetTimer();
    };
    ErrorEvent = [this] { Error_(); };
    queueWatch_ = std::make_unique<fw::Timer>();
    queueWatch_->SetPeriod(kQueueWatchMs);
    queueWatch_->SetMode(fw::Timer::ModeOff);
    queueWatch_->Action = [this] { watchQueue(); };
}

FTPDataSocket::~FTPDataSocket()
{
    queueWatch_->SetMode(fw::Timer::ModeOff);
    queueWatch_->Action = nullptr;
    Connected = nullptr;
    SendComplete = nullptr;
    SendProgress = nullptr;
    ErrorEvent = nullptr;
}

void FTPDataSocket::PrepareForFile()
{
    stopWatching();
    failed_ = false;
    atEnd_ = false;
    connected_ = false;
    accepted_ = false;
    started_ = false;
}

// Some servers connect as soon as they read PORT, others only after STOR. The file goes out
// once the server has both connected and confirmed the STOR, so that it is never sent to a
// data connection the server has not yet tied to a transfer.
void FTPDataSocket::Connected_()
{
    connected_ = true;
    if (accepted_ && !started_ && !failed_)
        startFile();
}

void FTPDataSocket::TransferAccepted()
{
    accepted_ = true;
    if (connected_ && !started_ && !failed_)
        startFile();
}

void FTPDataSocket::startFile()
{
    started_ = true;
    atEnd_ = false;
    const fw::FolderItem *entry = ControlSock->CurrentEntry();
    if (!entry) {
        ControlSock->Finished("Can't find file: ");
        return;
    }
    gBS.reset();
    if (!entry->Directory())
        gBS = fw::BinaryStream::Open(*entry, false);
    if (!gBS) {
        ControlSock->Finished("Can't open file: " + entry->Name());
        return;
    }
    gFileSize = gBS->Length();
    gFileSent = 0;
    lastInFlight_ = -1;
    // Let the system itself hold back while its queue is full, rather than take the whole file.
    LimitUnsentBytes(kMaxUnsent);
    queueWatch_->SetMode(fw::Timer::ModeMultiple);
    sendChunk();
}

// The program's buffer is empty: the last chunk has been written to the system.
void FTPDataSocket::SendComplete_(bool)
{
    pump();
}

std::int64_t FTPDataSocket::bytesInFlight() const
{
    return static_cast<std::int64_t>(BytesLeftToSend()) + BytesQueuedBySystem();
}

// Reads the next chunk, or closes the connection at the end of the file, once what was written
// before has left: the program's buffer is empty and the system's queue is short (at the end of
// the file: empty, so that the server has every byte before the close asks it to confirm).
void FTPDataSocket::pump()
{
    if (!gBS || atEnd_ || !started_)
        return;
    if (!ControlSock->Busy() || !IsConnected()) {
        // The upload has ended, or the connection with it.
        stopWatching();
        return;
    }
    if (BytesLeftToSend() > 0)
        return;
    const int queued = BytesQueuedBySystem();
    if (gBS->Position() >= gFileSize) {
        if (queued > 0)
            return;
        // The whole file has reached the server.
        endFile();
        return;
    }
    if (queued <= kMaxQueued)
        sendChunk();
}

// While the data connection waits for its queue, every byte that leaves feeds the inactivity
// timer; the timer counts only while nothing moves.
void FTPDataSocket::watchQueue()
{
    if (!gBS || atEnd_ || !started_) {
        stopWatching();
        return;
    }
    const std::int64_t now = bytesInFlight();
    if (lastInFlight_ >= 0 && now < lastInFlight_)
        ControlSock->ResetTimer();
    lastInFlight_ = now;
    pump();
}

// Closing the connection tells the server that the file is complete.
void FTPDataSocket::endFile()
{
    atEnd_ = true;
    stopWatching();
    Close();
    ControlSock->ResetTimer();
}

void FTPDataSocket::stopWatching()
{
    queueWatch_->SetMode(fw::Timer::ModeOff);
    lastInFlight_ = -1;
}

void FTPDataSocket::sendChunk()
{
    std::string chunk = gBS->Read(static_cast<std::size_t>(gBufferSize));
    if (gBS->LastErrorCode() != 0) {
        ControlSock->Finished("Error while receiving the file: " + fw::ErrnoWithWords(gBS->LastErrorCode()));
        return;
    }
    gFileSent += static_cast<std::int64_t>(chunk.size());
    // An empty file counts as fully sent.
    int percent = gFileSize > 0 ? static_cast<int>(gFileSent * 100 / gFileSize) : 100;
    ControlSock->CallProgress(percent);
    if (chunk.empty()) {
        // Nothing to send means no send-complete notification will come: close at once.
        endFile();
        return;
    }
    Write(chunk);
    lastInFlight_ = bytesInFlight();
    ControlSock->ResetTimer();
}

void FTPDataSocket::Error_()
{
    // Once the file has been handed over and the connection closed, the server hanging up is no error.
    if (atEnd_)
        return;
    if (!ControlSock->Busy() || failed_)
        return;
    failed_ = true;
    stopWatching();
    ControlSock->DataConnectionFailed("Error while receiving the file: " + socketCause(*this));
}

// ---------------------------------------------------------------------------------------------
// FTPUploadSocket

FTPUploadSocket::FTPUploadSocket()
{
    DataSock = std::make_unique<FTPDataSocket>(this);
    Timeout = std::make_unique<FTPTimeoutTimer>(this, 10000);
    gCurFile = 0;
    DataPort = 12345;
    CRLF = "\r\n";
    fw::TCPSocket::Connected = [this] { Connected_(); };
    fw::TCPSocket::DataAvailable = [this] { DataAvailable_(); };
    fw::TCPSocket::ErrorEvent = [this] { Error_(); };
    fw::TCPSocket::SendComplete = [](bool) {};
}

FTPUploadSocket::~FTPUploadSocket()
{
    fw::TCPSocket::Connected = nullptr;
    fw::TCPSocket::DataAvailable = nullptr;
    fw::TCPSocket::ErrorEvent = nullptr;
    Timeout->SetMode(fw::Timer::ModeOff);
}

const fw::FolderItem *FTPUploadSocket::CurrentEntry() const
{
    if (gCurFile < 0 || gCurFile >= static_cast<int>(Files.size()))
        return nullptr;
    const fw::FolderItem &f = Files[static_cast<std::size_t>(gCurFile)];
    return f.IsValid() ? &f : nullptr;
}

// The line terminator: an empty one would match everywhere and end no line, so it counts as
// the default CR LF that FTP prescribes.
const std::string &FTPUploadSocket::terminator() const
{
    return CRLF.empty() ? kDefaultTerminator : CRLF;
}

void FTPUploadSocket::raiseStatus(const std::string &s)
{
    if (StatusChange)
        StatusChange(s);
}

void FTPUploadSocket::ClearFiles()
{
    while (!Files.empty()) {
        Files.pop_back();
        if (fw::CurrentThread())
            fw::YieldToNext();
    }
}

void FTPUploadSocket::Start()
{
    if (Starting)
        Starting();
    Timeout->SetMode(fw::Timer::ModeMultiple);
    Timeout->Reset();
    active_ = true;
    if (Files.empty()) {
        Finished("Error: No files specified");
        return;
    }
    // A line break in any of these would let the text inject further FTP commands.
    bool unsafe = hasLineBreak(Username) || hasLineBreak(Password) || hasLineBreak(Directory);
    for (const auto &f : Files)
        unsafe = unsafe || (f.IsValid() && hasLineBreak(f.Name()));
    if (unsafe) {
        Finished("Error: Line breaks are not allowed in the user name, password, directory or file names");
        return;
    }
    gFileQty = static_cast<int>(Files.size()) - 1;
    typeSent_ = false;
    dataFailure_.clear();
    // Each upload walks its own list from the start; the data port keeps counting.
    gCurFile = 0;
    raiseStatus("Connecting");
    Connect();
}

void FTPUploadSocket::Stop()
{
    raiseStatus("User cancelled");
    Finished();
}

void FTPUploadSocket::Finished()
{
    active_ = false;
    dataFailure_.clear();
    // Whatever else came in the read that ended the upload answers nothing this upload sent:
    // the loop in Receive stops here (a refusal took those lines into its message already).
    Buffer.clear();
    replyLines_.clear();
    replyBytes_ = 0;
    raiseStatus("Idle");
    if (Done)
        Done();
    Close();
    DataSock->Close();
    Timeout->SetMode(fw::Timer::ModeOff);
}

void FTPUploadSocket::Finished(const std::string &message)
{
    Finished();
    if (Error)
        Error(message);
}

void FTPUploadSocket::CallProgress(int percent)
{
    if (Progress)
        Progress(percent);
}

void FTPUploadSocket::CallStatusChange(const std::string &status)
{
    raiseStatus(status);
}

void FTPUploadSocket::CallTimeout()
{
    // A broken data connection that the server never explained is the better reason.
    Finished(dataFailure_.empty() ? std::string{"Connection Timeout"} : dataFailure_);
}

// The server usually tells why a transfer broke off (a full disk, a refusal, a time-out of its
// own) on the control connection, often only after it closed the data connection: its reply is
// waited for, as long as any reply, and ends the upload with its own words. Without a reply the
// data connection's failure ends it.
void FTPUploadSocket::DataConnectionFailed(const std::string &message)
{
    if (Stage == "STOR" && IsConnected()) {
        if (dataFailure_.empty())
            dataFailure_ = message;
        ResetTimer();
        return;
    }
    Finished(message);
}

void FTPUploadSocket::ResetTimer()
{
    Timeout->Reset();
}

std::string FTPUploadSocket::GetLocalIP() const
{
    if (Address == "localhost" || Address == "127.0.0.1")
        return "127.0.0.1";
    return LocalAddress();
}

void FTPUploadSocket::Connected_()
{
    Stage = "CONNECT";
    Buffer.clear();
    replyLines_.clear();
    replyBytes_ = 0;
    raiseStatus("Connected");
}

void FTPUploadSocket::DataAvailable_()
{
    Receive(ReadAll());
}

void FTPUploadSocket::Receive(const std::string &bytes)
{
    Buffer += bytes;
    while (Buffer.find(terminator()) != std::string::npos) {
        ParseBuffer();
        if (fw::CurrentThread())
            fw::YieldToNext();
    }
}

void FTPUploadSocket::Error_()
{
    if (Stage == "QUIT")
        return;
    // A socket closed by our own Finished reports nothing further.
    if (!active_)
        return;
    // The data connection broke first: that is the reason, the server went with it.
    Finished(dataFailure_.empty() ? "ControlSocket - Internal Error: " + socketCause(*this) : dataFailure_);
}

void FTPUploadSocket::ChangeStage(const std::string &stage, const std::string &command, const std::string &status)
{
    raiseStatus(status);
    Write(command + terminator());
    Stage = stage;
    if (stage == "TYPE")
        typeSent_ = true;
}

// The server's refusal, as it sent it: the whole reply and whatever else came with it.
void FTPUploadSocket::Fail(const std::string &reply)
{
    const std::string rest = receivedText(Buffer);
    Finished("Error: " + receivedText(reply) + (rest.empty() ? std::string{} : "\n" + rest));
}

bool FTPUploadSocket::listenForData(int port)
{
    // Listen before announcing the port: some servers connect as soon as they read PORT.
    DataSock->Close();
    DataSock->PrepareForFile();
    DataSock->Port = port;
    // Only the server may connect: the address the control connection actually reached, not
    // the text it was given (which may be a host name).
    std::string server = PeerAddress();
    if (server.empty())
        server = (Address == "localhost") ? std::string("127.0.0.1") : Address;
    DataSock->AcceptFrom = server;
    if (!DataSock->Listen()) {
        Finished("Error while receiving the file: " + socketCause(*DataSock));
        return false;
    }
    return true;
}

std::string FTPUploadSocket::PortCommand(const std::string &address, int port)
{
    return "PORT " + fw::ReplaceAll(address, ".", ",") + "," + std::to_string(port / 256) + "," +
           std::to_string(port % 256);
}

void FTPUploadSocket::SendPort(int port)
{
    if (!listenForData(port))
        return;
    ChangeStage("PORT", PortCommand(GetLocalIP(), port), "Setting data port to " + std::to_string(port));
}

void FTPUploadSocket::NextEntry()
{
    if (gCurFile == gFileQty) {
        ChangeStage("QUIT", "QUIT", "Quitting...");
        return;
    }
    ++gCurFile;
    const fw::FolderItem *entry = CurrentEntry();
    if (!entry) {
        Finished("Can't find file: ");
        return;
    }
    if (entry->Directory()) {
        ChangeStage("MKD", "MKD " + entry->Name(), "Creating directory: " + entry->Name());
    } else {
        ++DataPort;
        // When the list began with a folder, binary type was never asked for; a server left in
        // ASCII type would rewrite the file's line ends, so ask for it before the first file.
        if (!typeSent_)
            ChangeStage("TYPE", "TYPE I", "Changing type to binary.");
        else
            SendPort(DataPort);
    }
}

void FTPUploadSocket::ParseBuffer()
{
    const std::string eolMark = terminator();
    std::size_t eol = Buffer.find(eolMark);
    if (eol == std::string::npos)
        return;
    std::string line = Buffer.substr(0, eol);
    Buffer.erase(0, eol + eolMark.size());
    int code = replyCode(line);
    ResetTimer();
    if (!isFinalLine(line)) {
        // Only the final line moves the stages on; the others are kept for the reply's text.
        if (replyBytes_ + line.size() <= kMaxReplyBytes) {
            replyBytes_ += line.size();
            replyLines_.push_back(std::move(line));
        }
        return;
    }
    const std::string reply = wholeReply(std::exchange(replyLines_, {}), line);
    replyBytes_ = 0;

    if (Stage == "CONNECT") {
        if (code == 220)
            ChangeStage("USER", "USER " + Username, "Sending your name...");
        else
            Fail(reply);
    } else if (Stage == "USER") {
        if (code == 331)
            ChangeStage("PASS", "PASS " + Password, "Sending your password...");
        else
            Fail(reply);
    } else if (Stage == "PASS") {
        if (code != 230)
            Fail(reply);
        else if (Directory.empty())
            ChangeStage("TYPE", "TYPE I", "Changing type to binary.");
        else
            ChangeStage("CWD", "CWD " + Directory, "Changing directory to " + Directory);
    } else if (Stage == "CWD") {
        const fw::FolderItem *entry = CurrentEntry();
        if (!entry)
            Finished("Can't find file: ");
        else if (entry->Directory())
            ChangeStage("MKD", "MKD " + entry->Name(), "Creating directory: " + entry->Name());
        else if (code == 250)
            ChangeStage("TYPE", "TYPE I", "Changing type to binary.");
        else
            Fail(reply);
    } else if (Stage == "MKD") {
        if (code == 257)
            NextEntry();
        else
            Fail(reply);
    } else if (Stage == "TYPE") {
        if (code == 200)
            SendPort(DataPort);
        else
            Fail(reply);
    } else if (Stage == "PORT") {
        const fw::FolderItem *entry = CurrentEntry();
        if (code != 200)
            Fail(reply);
        else if (!entry)
            Finished("Can't find file: ");
        else
            ChangeStage("STOR", "STOR " + entry->Name(), "Sending file: " + entry->Name());
    } else if (Stage == "STOR") {
        // 125 and 150 both mean the transfer is starting; the file goes over the data connection.
        if (code == 150 || code == 125) {
            DataSock->TransferAccepted();
            return;
        }
        if (code != 226) {
            Fail(reply);
        } else if (!DataSock->FileHandedOver()) {
            // The server closed the transfer before it had the whole file from us: whatever it
            // stored is not the file.
            const fw::FolderItem *entry = CurrentEntry();
            Finished("Error: The server ended the transfer of " + (entry ? entry->Name() : std::string()) +
                     " before the whole file was sent: " + line);
        } else {
            NextEntry();
        }
    } else if (Stage == "QUIT") {
        Buffer += ReadAll();
        raiseStatus("The file has been saved.");
        Finished();
    } else {
        Finished("I have no idea what happened (" + Stage + ").");
    }
}
