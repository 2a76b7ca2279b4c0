/*
 * Keeps one running instance per user and passes later launches' arguments to it. acquire takes an
 * exclusive flock on the lock file in the instance folder, and the process that gets the lock is
 * primary and calls serve. serve binds a Unix socket beside the lock and watches it on the GLib
 * main context. A later launch calls hand_over, which connects to that socket and writes its
 * arguments as a JSON array. server_ is the only owner of Server; each GLib source holds a
 * weak_ptr, so a message that arrives after the owner is gone is dropped.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/folders.h"
#include "platform/write_all.h"

namespace morvane::shell {

namespace {

constexpr char kLockName[] = "instance.lock";
constexpr char kSocketName[] = "instance.sock";
// A launch's arguments are small; anything longer is cut here.
constexpr std::size_t kMaxMessage = 1 << 20;

// Reads errno when called, so it must follow the failing call directly; for example "cannot open
// the instance lock: Permission denied".
std::runtime_error system_error(std::string const& what) {
    return std::runtime_error{what + ": " + std::strerror(errno)};
}

sockaddr_un socket_address(std::filesystem::path const& folder) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    auto const path = (folder / kSocketName).string();
    // The path and its terminating NUL must both fit in sun_path, hence >=: a path exactly as long
    // as sun_path is rejected.
    if (path.size() >= sizeof(address.sun_path)) {
        throw std::runtime_error{"socket path too long: " + path};
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

} // namespace

std::filesystem::path instance_folder() {
    char const* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    if (runtime != nullptr && *runtime != '\0' && std::filesystem::is_directory(runtime, ec)) {
        return std::filesystem::path{runtime} / "com.morvane";
    }
    // Every launch must find the same folder: a fresh temporary root (the usual one being taken) is each
    // process's own, so the application-data folder serves then.
    auto const root = folders::temp_root();
    if (root != folders::usual_temp_root()) {
        if (auto const data = folders::app_data()) {
            return *data / "instance";
        }
    }
    return root / "instance";
}

// The listening socket and the connections being read, all on the main context.
struct SingleInstance::Server {
    UniqueFd listener;
    guint source = 0;
    ArgumentsReceived on_arguments;

    // One accepted client whose bytes gather in data until end of stream. Its GLib source owns it,
    // and that source's destroy notify deletes it, which closes fd.
    struct Connection {
        UniqueFd fd;
        std::string data;
        std::weak_ptr<Server> server;
    };

    // Runs before the members are destroyed, so the listener's watch is gone before its descriptor
    // closes. Connection sources are left to finish and then find the weak pointer expired.
    ~Server() {
        if (source != 0) {
            g_source_remove(source);
        }
    }

    // Reads at most 8192 bytes per wake. The size check comes before the append, so data can pass
    // kMaxMessage by less than one buffer: 1048575 bytes plus 8192 gives 1056767. Later bytes are
    // read and dropped so the sender never stalls. End of stream, or a hard error, parses whatever
    // arrived.
    static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
        auto* connection = static_cast<Connection*>(data);
        char buffer[8192];
        ssize_t const n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            return G_SOURCE_CONTINUE;
        }
        if (n > 0) {
            if (connection->data.size() < kMaxMessage) {
                connection->data.append(buffer, static_cast<std::size_t>(n));
            }
            return G_SOURCE_CONTINUE;
        }
        auto const server = connection->server.lock();
        // Parsing without exceptions gives a discarded value for bad or cut-off JSON, which fails
        // is_array and drops the message. Elements that are not strings are skipped: ["a",1,"b"]
        // yields a and b.
        auto message = nlohmann::json::parse(connection->data, nullptr, false);
        if (server && server->on_arguments && message.is_array()) {
            std::vector<std::string> arguments;
            for (auto const& argument : message) {
                if (argument.is_string()) {
                    arguments.push_back(argument.get<std::string>());
                }
            }
            try {
                server->on_arguments(std::move(arguments));
            } catch (...) {
                // The callback's failure concerns only that launch.
            }
        }
        return G_SOURCE_REMOVE;
    }

    static gboolean on_incoming(gint fd, GIOCondition, gpointer data) {
        auto* server = static_cast<std::weak_ptr<Server>*>(data);
        // A failed accept, such as EAGAIN after a spurious wake of the non-blocking listener,
        // leaves the listener watched.
        UniqueFd connection{::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)};
        if (!connection) {
            return G_SOURCE_CONTINUE;
        }
        ucred peer{};
        socklen_t length = sizeof peer;
        // Only a process with this user's effective uid may hand over arguments; any other peer's
        // connection closes when this function returns.
        if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
            return G_SOURCE_CONTINUE;
        }
        int const raw = connection.get();
        auto* state = new Connection{std::move(connection), {}, *server};
        g_unix_fd_add_full(G_PRIORITY_DEFAULT, raw, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                           on_readable, state, [](gpointer p) { delete static_cast<Connection*>(p); });
        return G_SOURCE_CONTINUE;
    }
};

SingleInstance SingleInstance::acquire(std::filesystem::path const& folder) {
    folders::make_private(folder);
    // The flock lasts while this descriptor is open, so the kernel frees it when the process ends,
    // even after a crash. O_NOFOLLOW refuses a link planted in the lock's place.
    UniqueFd lock{::open((folder / kLockName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (!lock) {
        throw system_error("cannot open the instance lock");
    }
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno == EWOULDBLOCK) {
            return SingleInstance{folder, std::move(lock), false};
        }
        throw system_error("cannot lock the instance lock");
    }
    return SingleInstance{folder, std::move(lock), true};
}

SingleInstance::~SingleInstance() = default;

void SingleInstance::serve(ArgumentsReceived on_arguments) {
    auto const address = socket_address(folder_);
    UniqueFd listener{::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (!listener) {
        throw system_error("cannot create the instance socket");
    }
    // We hold the lock, so a socket file left here belongs to an instance that has ended.
    ::unlink(address.sun_path);
    if (::bind(listener.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 16) != 0) {
        throw system_error("cannot listen on the instance socket");
    }
    auto server = std::make_shared<Server>();
    server->on_arguments = std::move(on_arguments);
    int const raw = listener.get();
    server->listener = std::move(listener);
    server->source =
        g_unix_fd_add_full(G_PRIORITY_DEFAULT, raw, G_IO_IN, Server::on_incoming, new std::weak_ptr<Server>{server},
                           [](gpointer p) { delete static_cast<std::weak_ptr<Server>*>(p); });
    server_ = std::move(server);
}

bool SingleInstance::hand_over(std::vector<std::string> const& arguments, std::chrono::milliseconds timeout) const {
    auto const address = socket_address(folder_);
    // Invalid UTF-8 in an argument becomes U+FFFD instead of throwing.
    std::string const message =
        nlohmann::json(arguments).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    // Retries every 20 ms until the deadline, so a one-second timeout makes about fifty attempts.
    // Any connect failure counts as the primary not listening yet.
    for (;;) {
        UniqueFd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
        if (!fd) {
            return false;
        }
        if (::connect(fd.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0) {
            // The two-second send limit lies outside the deadline. The primary parses only at end
            // of stream, which arrives when fd closes on return.
            timeval send_limit{2, 0};
            ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
            return send_all(fd.get(), message);
        }
        // The running instance may hold the lock but not listen yet.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{20});
    }
}

} // namespace morvane::shell
