#include "ui_test_support.h"

#include "App.h"
#include "TaskDatabase.h"

#include "fw/application.h"
#include "fw/date.h"
#include "fw/window.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace uitest {
namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "backup-ui-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error{"mkdtemp failed"};
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void WriteFile(const std::string &path, const std::string &bytes)
{
    fs::create_directories(fs::path{path}.parent_path());
    std::ofstream out{path, std::ios::binary};
    out << bytes;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in{path, std::ios::binary};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Exists(const std::string &path)
{
    return fs::exists(fs::symlink_status(path));
}

void MakeDirs(const std::string &path)
{
    fs::create_directories(path);
}

Rows Query(const std::string &dbPath, const std::string &sql)
{
    sqlite3 *db = nullptr;
    Rows rows;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << dbPath;
        sqlite3_close(db);
        return rows;
    }
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "bad query " << sql << ": " << sqlite3_errmsg(db);
        sqlite3_close(db);
        return rows;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const auto *text = sqlite3_column_text(st, i);
            row.push_back(sqlite3_column_type(st, i) == SQLITE_NULL
                              ? std::string{"NULL"}
                              : std::string{reinterpret_cast<const char *>(text),
                                            static_cast<std::size_t>(sqlite3_column_bytes(st, i))});
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

void Exec(const std::string &dbPath, const std::string &sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK) << dbPath;
    sqlite3_busy_timeout(db, 2000);
    char *err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

std::string MakeDatabase(const std::string &folder)
{
    const std::string path = folder + "/backup_utility.db";
    for (const char *statement : backup::CreateStatements())
        Exec(path, statement);
    Exec(path, "pragma journal_mode=wal");
    return path;
}

void AddTask(const std::string &dbPath, int id, const std::string &name, const std::string &src, const std::string &dst)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db,
                       "insert into task(t_id,t_name,t_src,t_dst,create_time,modify_time,Last_state,comments,"
                       "excluded_extensions,incr) values(?,?,?,?,'2026-01-02 03:04:05','2026-01-02 03:04:05','New',"
                       "'','','False')",
                       -1, &st, nullptr);
    sqlite3_bind_int(st, 1, id);
    sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, src.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, dst.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

void StartUi()
{
    static bool started = false;
    if (!started) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        fw::InitFramework();
        // Pictures and plug-in routines, bound from the build's program folder.
        for (const auto &line : backup::PrepareProgram())
            ADD_FAILURE() << line;
        started = true;
    }
    fw::SetClockScale(1.0);
    fw::SetNowForTesting(nullptr);
    fw::DialogTestHook::Install();
    fw::DialogTestHook::Clear();
}

void CloseAllWindows()
{
    for (fw::Window *w : fw::Window::OpenWindows())
        w->Close();
    PollUntil([] { return fw::Window::OpenWindows().empty(); }, 5000);
    Settle();
}

bool PollUntil(const std::function<bool()> &cond, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return cond();
        fw::DoEvents();
    }
    return true;
}

void Settle()
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    while (std::chrono::steady_clock::now() < end)
        fw::DoEvents();
}

std::vector<std::string> Shown()
{
    std::vector<std::string> out;
    for (const fw::ShownDialog &s : fw::DialogTestHook::Shown()) {
        switch (s.kind) {
        case fw::ShownDialog::Box:
            out.push_back("msgbox:" + s.text);
            break;
        case fw::ShownDialog::Dialog:
            out.push_back("dialog:" + s.text + "|" + s.explanation);
            break;
        case fw::ShownDialog::Folder:
            out.push_back("folder:" + s.text);
            break;
        case fw::ShownDialog::Url:
            out.push_back("url:" + s.text);
            break;
        case fw::ShownDialog::BeepSound:
            out.push_back("beep:");
            break;
        }
    }
    return out;
}

void WhenShown(std::function<bool()> shown, std::function<void()> fn)
{
    auto *timer = new QTimer{qApp};
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, tries, shown, fn] {
        if (shown()) {
            timer->deleteLater();
            timer->stop();
            fn();
        } else if (++*tries > 1000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

void MousePress(fw::Control &c)
{
    QWidget *w = c.Widget();
    ASSERT_NE(w, nullptr);
    const QPointF at{5.0, 5.0};
    QMouseEvent press{QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier};
    QApplication::sendEvent(w, &press);
    QMouseEvent release{
        QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier};
    QApplication::sendEvent(w, &release);
}

void Screenshot(fw::Window &w, const std::string &name)
{
    const char *dir = std::getenv("NAS_SCREENSHOT_DIR");
    if (dir == nullptr || *dir == 0 || w.Widget() == nullptr)
        return;
    fw::DoEvents();
    w.Widget()->grab().save(QString::fromStdString(std::string{dir} + "/" + name + ".png"));
}

} // namespace uitest
