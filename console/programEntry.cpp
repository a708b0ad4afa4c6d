#include "console/programEntry.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "console/dialogs.h"
#include "console/mainWindow.h"
#include "console/services.h"
#include "links/deviceLinks.h"
#include "control/httpControlServer.h"
#include "station/hostConfiguration.h"
#include "station/hostStation.h"

namespace dorvane::console {

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int signalNumber) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (signalPipe[1] >= 0) {
        const ssize_t written = ::write(signalPipe[1], &byte, 1);
        (void)written;
    }
    errno = saved;
}

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

#ifndef DORVANE_VERSION
#define DORVANE_VERSION ""
#endif

constexpr const char* kHelp =
    "usage: Dorvane [WebSite=<page>]\n"
    "Updates LoRa radio devices over the air through a dongle on a serial port,\n"
    "or over UDP to the device simulator.\n"
    "  WebSite=<page>  open the supervising page and start the HTTP control server\n"
    "  --help          show this text and exit\n"
    "  --version       show the version and exit\n"
    "Files (product catalogue LoRaHostEmbeddedProducts.json, LoRaHost.cfg,\n"
    "LoRaDongle.cfg, TrustedKeys.txt, Dorvane.lck) are kept in the directory of\n"
    "the executable. With keys in TrustedKeys.txt, only firmware signed by one of\n"
    "them loads.\n";

// --help and --version print and end the program before anything else: no
// window, no single-instance guard. Returns true when one of them was given.
bool printInformation(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", kProductName, DORVANE_VERSION);
            return true;
        }
    }
    return false;
}

}  // namespace

std::string instanceName() {
    const char* name = std::getenv(kInstanceVariable);
    return (name != nullptr && *name != '\0') ? std::string(name) : std::string(kDefaultInstanceName);
}

SingleInstanceGuard::~SingleInstanceGuard() {
    if (fd_ >= 0) ::close(fd_);
}

bool SingleInstanceGuard::acquire(const char* name) {
    if (fd_ >= 0) return true;
    const std::size_t length = std::strlen(name);
    sockaddr_un address{};
    if (length == 0 || length + 1 > sizeof address.sun_path) return false;
    // Not inherited by the processes the program starts (the page opener).
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    address.sun_family = AF_UNIX;
    address.sun_path[0] = '\0';  // abstract namespace: no file, released with the process
    std::memcpy(address.sun_path + 1, name, length);
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readSignal);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kTerminationSignals) sigaction(s, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    if (notifier_ == nullptr) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s : kTerminationSignals) sigaction(s, &action, nullptr);
}

void TerminationSignals::readSignal() {
    unsigned char byte = 0;
    while (::read(signalPipe[0], &byte, 1) == 1) emit terminationRequested(byte);
}

DorvaneApplication::DorvaneApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool DorvaneApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        if (dialogs_ != nullptr) dialogs_->messageBox(BoxKind::Error, BoxButtons::Ok, e.what());
    } catch (...) {
        if (dialogs_ != nullptr) dialogs_->messageBox(BoxKind::Error, BoxButtons::Ok, "Unexpected error");
    }
    return false;
}

int runProgram(int argc, char** argv) {
    if (printInformation(argc, argv)) return 0;
    SingleInstanceGuard guard;
    const std::string name = instanceName();
    if (name.size() + 1 > sizeof(sockaddr_un::sun_path)) {
        std::fprintf(stderr, "Dorvane: %s is longer than %zu bytes\n", kInstanceVariable, sizeof(sockaddr_un::sun_path) - 1);
        return 0;
    }
    if (!guard.acquire(name.c_str())) return 0;  // another instance of that name runs on this machine: silently

    DorvaneApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kProductName));
    QtDialogs dialogs;
    // Without a display (a service, a test, the demo) no box may wait.
    dialogs.setUnattended(withoutDisplay());
    app.setDialogs(&dialogs);
    TerminationSignals termination;
    int exitCode = 0;
    try {
        // The composition root: the configuration read once, the station
        // (stack, firmware data, links, and the control server over it)
        // built from it, the window over it.
        const std::string directory = QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
        // The arguments Qt left (it takes its own, such as -platform), byte
        // for byte: a page path goes to the opener as the system gave it.
        std::vector<std::string> arguments;
        for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
        LocaleDateTimeText dateTime;
        XdgPageOpener pageOpener;
        station::StationEnvironment environment;
        environment.executableDirectory = directory;
        environment.configuration = station::readHostConfiguration(directory, arguments);
        environment.dateTime = &dateTime;
        environment.timeText = &dateTime;
        environment.pageOpener = &pageOpener;
        environment.makeControlServer = makeHttpControlServer;
        environment.makeLinks = makeDeviceLinks;
        environment.instanceName = name;
        environment.programVersion = DORVANE_VERSION;
        // Goes after the window, once the event loop has unwound: a request
        // that ran the event loop (a dongle dialogue during which the window
        // closed) has ended by then, and the station's control server goes
        // first with it.
        station::HostStation station(std::move(environment));
        TFMain FMain(station, dialogs);
        dialogs.setParent(&FMain);
        // A service manager or a terminal stops the program: close the window
        // as its close box does (the shutdown runs), then leave every event
        // loop, a modal box's included.
        QObject::connect(&termination, &TerminationSignals::terminationRequested, &FMain, [&FMain](int) {
            FMain.close();
            QCoreApplication::exit(0);
        });
        FMain.show();
        QApplication::exec();
        dialogs.setParent(nullptr);
        // A start-up that stopped is a failure a service manager must see.
        if (FMain.startupStopped()) exitCode = 1;
    } catch (const std::exception& e) {
        dialogs.setParent(nullptr);
        dialogs.messageBox(BoxKind::Error, BoxButtons::Ok, e.what());
        exitCode = 1;
    } catch (...) {
        dialogs.setParent(nullptr);
        dialogs.messageBox(BoxKind::Error, BoxButtons::Ok, "Unexpected error");
        exitCode = 1;
    }
    return exitCode;
}

}  // namespace dorvane::console
