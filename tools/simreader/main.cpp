// kiro-simreader: puts a simulated card reader on an emulated USB bus and starts a program that sees it
// through the real libusb (UMOCKDEV_DIR and the umockdev preload). A UNIX socket takes line commands
// (see ReaderControl.h) while the program runs.

#include "ReaderControl.h"
#include "SimReader.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace simreader;

namespace
{

// Ends both the control loop and the idle wait in main. It is set by the signal handler, by the
// command 'quit' and by main itself once the program has ended.
std::atomic<bool> quitRequested{false};
// Holds the program's id while main waits for it, otherwise 0. The test for > 0 before kill
// matters: kill with id 0 would signal this process's whole group.
volatile pid_t childPid = 0;

// Limited to an atomic store and kill, which are allowed in a signal handler. The program gets the
// same signal, and main goes on waiting until it has really ended.
void onSignal(int sig)
{
    quitRequested = true;
    if (childPid > 0)
        kill(childPid, sig);
}

void usage()
{
    std::fprintf(stderr,
                 "usage: kiro-simreader [options] [-- program [args...]]\n"
                 "  --control PATH      UNIX socket for line commands (card on/off, state, fault, unplug, ...)\n"
                 "  --vid N --pid N     USB ids (default 0x2E6D 0x0001)\n"
                 "  --no-driver         no kernel driver bound to interface 0\n"
                 "  --card UID[:BLOCK]  a card lies on the reader from the start (hex)\n"
                 "  --state N           0 application, 1 boot loader with application, 3 without\n"
                 "  --firmware A.B.C    firmware version;  --flashed A.B.C  version after a new image\n"
                 "  --terminal N        terminal id;       --hardware A.B   hardware version\n"
                 "  --fault SPEC        e.g. 'error cmd=2 code=0x9001' (repeatable)\n"
                 "  --after-image SPEC  once an image is complete, e.g. 'bootloader times=1'\n"
                 "  --timing NAME=MS    answer delays (repeatable)\n"
                 "  --image-out PATH    write the last complete firmware image there at exit\n"
                 "  --crc-start N       CRC-32 start value of the frames\n"
                 "Without a program it runs until SIGINT/SIGTERM or the control command 'quit'.\n");
}

// Returns a listening descriptor that the caller must close, or -1. The socket file stays behind
// after close, so main also unlinks the path at the end.
int openControl(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // One byte must remain for the terminating zero: with Linux's 108-byte sun_path the longest
    // usable path has 107 characters.
    if (path.size() >= sizeof addr.sun_path) {
        close(fd);
        return -1;
    }
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // A socket file left by an earlier run would make bind fail with "address in use". Usually
    // there is none, so the result is ignored.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Serves the listener and its clients in one thread, so their commands run one after another.
// Returns once quitRequested is set; it closes the client sockets, while the listener stays with
// main.
void serveControl(int listenFd, SimReader& reader)
{
    std::vector<pollfd> fds{{listenFd, POLLIN, 0}};
    // Runs parallel to `fds`: entry 0 is an unused buffer for the listener, so that one index fits
    // both vectors.
    std::vector<std::string> buffers{std::string()};
    while (!quitRequested) {
        // The timeout bounds how long a quit request can go unnoticed to about 200 ms.
        if (poll(fds.data(), fds.size(), 200) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int c = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                // Added with revents 0, so the loop below passes over the new client until poll
                // has reported on it.
                fds.push_back({c, POLLIN, 0});
                buffers.emplace_back();
            }
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            // Hang-ups and errors go to read as well; its result of 0 or less removes the client.
            // Otherwise poll would return at once for it again and again.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char chunk[512];
            const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n <= 0) {
                close(fds[i].fd);
                fds.erase(fds.begin() + long(i));
                buffers.erase(buffers.begin() + long(i));
                // The next client has moved into this slot; without the step back it would be
                // skipped in this round.
                --i;
                continue;
            }
            buffers[i].append(chunk, std::size_t(n));
            std::size_t nl;
            // A read may end in the middle of a line. From "card off\nsta" the command "card off"
            // runs, and "sta" waits in the buffer for its rest.
            while ((nl = buffers[i].find('\n')) != std::string::npos) {
                std::string line = buffers[i].substr(0, nl);
                buffers[i].erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                std::string reply;
                // Handled here because it needs the flag and the program's id, which
                // executeCommand is not given.
                if (line == "quit") {
                    reply = "ok";
                    quitRequested = true;
                    if (childPid > 0)
                        kill(childPid, SIGTERM);
                } else {
                    reply = executeCommand(reader, line);
                }
                reply += "\n";
                if (write(fds[i].fd, reply.data(), reply.size()) < 0) {
                    // the peer went away; its socket is closed on the next read
                }
            }
        }
    }
    for (std::size_t i = 1; i < fds.size(); ++i)
        close(fds[i].fd);
}

} // namespace

int main(int argc, char** argv)
{
    SimReader::Identity identity;
    std::string controlPath;
    std::string imageOut;
    std::vector<std::string> commands;
    std::vector<char*> program;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            out = argv[++i];
        };
        std::string v;
        if (a == "--") {
            for (int k = i + 1; k < argc; ++k)
                program.push_back(argv[k]);
            break;
        } else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (a == "--control") {
            value(controlPath);
        } else if (a == "--vid" || a == "--pid") {
            value(v);
            const unsigned long n = std::strtoul(v.c_str(), nullptr, 0);
            (a == "--vid" ? identity.vendorId : identity.productId) = std::uint16_t(n);
        } else if (a == "--no-driver") {
            identity.kernelDriverBound = false;
        } else if (a == "--card") {
            value(v);
            const std::size_t colon = v.find(':');
            commands.push_back("card on " +
                               (colon == std::string::npos ? v : v.substr(0, colon) + " " + v.substr(colon + 1)));
        } else if (a == "--state" || a == "--firmware" || a == "--flashed" || a == "--terminal" || a == "--hardware") {
            value(v);
            commands.push_back(a.substr(2) + " " + v);
        } else if (a == "--fault") {
            value(v);
            commands.push_back("fault " + v);
        } else if (a == "--after-image") {
            value(v);
            commands.push_back("after-image " + v);
        } else if (a == "--timing") {
            value(v);
            commands.push_back("timing " + v);
        } else if (a == "--image-out") {
            value(imageOut);
        } else if (a == "--crc-start") {
            value(v);
            setFrameCrcStart(std::uint32_t(std::strtoul(v.c_str(), nullptr, 0)));
        } else {
            std::fprintf(stderr, "kiro-simreader: unknown option %s\n", a.c_str());
            usage();
            return 2;
        }
    }

    SimBus bus;
    SimReader reader(bus, identity);
    for (const std::string& c : commands) {
        const std::string reply = executeCommand(reader, c);
        if (reply.rfind("ok", 0) != 0) {
            std::fprintf(stderr, "kiro-simreader: %s: %s\n", c.c_str(), reply.c_str());
            return 2;
        }
    }

    int controlFd = -1;
    if (!controlPath.empty()) {
        controlFd = openControl(controlPath);
        if (controlFd < 0) {
            std::fprintf(stderr, "kiro-simreader: cannot listen on %s: %s\n", controlPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }

    struct sigaction sa
    {
    };
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    std::thread control;
    if (controlFd >= 0)
        control = std::thread([&] { serveControl(controlFd, reader); });

    const std::string root = bus.rootDir();
    int exitCode = 0;
    if (program.empty()) {
        std::printf("UMOCKDEV_DIR=%s\n", root.c_str());
        std::fflush(stdout);
        while (!quitRequested)
            usleep(100 * 1000);
    } else {
        program.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("UMOCKDEV_DIR", root.c_str(), 1);
            const char* old = getenv("LD_PRELOAD");
            std::string preload = "libumockdev-preload.so.0";
            if (old && *old)
                preload += std::string(":") + old;
            setenv("LD_PRELOAD", preload.c_str(), 1);
            if (!controlPath.empty())
                setenv("KIRO_SIMREADER_CONTROL", controlPath.c_str(), 1);
            execvp(program[0], program.data());
            std::fprintf(stderr, "kiro-simreader: cannot start %s: %s\n", program[0], std::strerror(errno));
            _exit(127);
        }
        if (pid < 0) {
            std::perror("kiro-simreader: fork");
            exitCode = 1;
        } else {
            childPid = pid;
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            childPid = 0;
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        }
        quitRequested = true;
    }

    if (control.joinable())
        control.join();
    if (controlFd >= 0) {
        close(controlFd);
        unlink(controlPath.c_str());
    }
    if (!imageOut.empty()) {
        const std::string reply = executeCommand(reader, "image " + imageOut);
        if (reply.rfind("ok", 0) != 0)
            std::fprintf(stderr, "kiro-simreader: %s\n", reply.c_str());
    }
    return exitCode;
}
