/*
 * Shows a file in the desktop's file manager. A test handler, if one is set, is checked first
 * under a mutex and takes the call instead. On Windows, Explorer is started with the file
 * selected. Elsewhere, a running FileManager1 service is sent ShowItems over D-Bus, and when that
 * is not possible the file's folder is opened through the desktop services. The handler and its
 * mutex are function-local statics, so they are ready before first use.
 */
#include "platform/reveal_file.h"
#include "common/diagnostics.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QUrl>

#include <cstdio>
#include <mutex>

#if defined(CATALOGDESK_HAVE_DBUS) && !defined(Q_OS_WIN)
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#endif

namespace platform {
namespace {

std::mutex& handler_mutex() {
    static std::mutex m;
    return m;
}
std::function<bool(const std::filesystem::path&)>& handler() {
    static std::function<bool(const std::filesystem::path&)> h;
    return h;
}

// Goes through the UTF-8 form so that non-ASCII file names reach Qt intact.
QString qpath(const std::filesystem::path& p) {
    const auto u8 = p.u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(u8.data()), static_cast<qsizetype>(u8.size()));
}

#ifdef Q_OS_WIN
bool start_explorer(const QString& file) {
    QProcess process;
    process.setProgram("explorer.exe");
    // Explorer reads "/select," and the quoted path as one raw parameter;
    // QProcess's own quoting of a list would split or re-quote it.
    process.setNativeArguments("/select,\"" + QDir::toNativeSeparators(file) + "\"");
    if (!process.startDetached()) {
        print_line("Windows 系统下打开文件时出错: " + process.errorString().toStdString());
        return false;
    }
    return true;
}
#else
bool show_items(const QString& file) {
#ifdef CATALOGDESK_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    // ShowItems takes a list of file URIs and a startup id, which is left empty here.
    call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    // Sent without waiting for the reply, so a slow file manager never holds
    // up the window; only a file manager that is running is asked.
    QDBusConnectionInterface* names = bus.interface();
    // The call is sent only when the service name is registered on the session bus. Otherwise the
    // caller falls back to opening the folder.
    if (!names || !names->isServiceRegistered("org.freedesktop.FileManager1").value()) return false;
    return bus.send(call);
#else
    (void)file;
    return false;
#endif
}
#endif

}  // namespace

void set_reveal_handler_for_tests(std::function<bool(const std::filesystem::path&)> h) {
    std::lock_guard lock(handler_mutex());
    handler() = std::move(h);
}

bool reveal_file(const std::filesystem::path& file) {
    {
        std::lock_guard lock(handler_mutex());
        // The handler runs while the mutex is held, so it must not call
        // set_reveal_handler_for_tests.
        if (handler()) return handler()(file);
    }
    const QString path = QFileInfo(qpath(file)).absoluteFilePath();
#ifdef Q_OS_WIN
    return start_explorer(path);
#else
    if (show_items(path)) return true;
    // This fallback opens the containing folder without selecting the file.
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()))) return true;
    print_line("打开文件时出错: " + path.toStdString());
    return false;
#endif
}

}  // namespace platform
