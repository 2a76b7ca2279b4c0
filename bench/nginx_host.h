// nginx serving one folder on one IPv4 address for a benchmark's run: its configuration, state and temporary files
// all under the run's own folder (see run_folder.h), stopped (SIGTERM, then reaped) when the object goes. The
// constructor returns once nginx accepts connections (or after 10 s; the bench's first request then fails).
//
//   bench::NginxHost upstream{root, "127.0.0.1:8080", root / "www", {.connections = 1024}};
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/unique_fd.h"
#include "toolchain/process.h"

namespace morvane::bench {

struct NginxSettings {
    int workers = 1; // one worker runs without a master process, so its CPU time is one process's
    int connections = 64;
    std::string types; // a "types { ... }" block, or nothing for nginx's defaults
};

class NginxHost {
  public:
    NginxHost(std::filesystem::path const& root, std::string const& listen, std::filesystem::path const& www,
              NginxSettings const& settings)
        : process_{start(root, listen, www, settings)} {
        wait_listening(listen);
    }
    NginxHost(NginxHost const&) = delete;
    NginxHost& operator=(NginxHost const&) = delete;
    ~NginxHost() {
        if (process_.pid() > 1) {
            ::kill(process_.pid(), SIGTERM);
        }
        (void)process_.wait();
    }

    [[nodiscard]] int pid() const noexcept { return process_.pid(); }

  private:
    static proc::Child start(std::filesystem::path const& root, std::string const& listen,
                             std::filesystem::path const& www, NginxSettings const& settings) {
        auto const conf = root / "nginx.conf";
        auto const temp = root.string();
        std::ofstream{conf} << (settings.workers == 1 ? "master_process off; " : "") << "worker_processes "
                            << settings.workers << "; pid " << (root / "nginx.pid").string() << "; error_log "
                            << (root / "error.log").string() << ";\n"
                            << "events { worker_connections " << settings.connections << "; }\n"
                            << "http { access_log off; sendfile on; " << settings.types << " client_body_temp_path "
                            << temp << "; proxy_temp_path " << temp << "; fastcgi_temp_path " << temp
                            << "; uwsgi_temp_path " << temp << "; scgi_temp_path " << temp << ";\n"
                            << "  server { listen " << listen << "; root " << www.string() << "; } }\n";
        return proc::spawn(
            proc::command("/usr/sbin/nginx").add_args({"-p", root.string(), "-c", conf.string(), "-g", "daemon off;"}));
    }

    // Polls a connection to "address:port" every 50 ms until one is accepted or 10 s have passed.
    static void wait_listening(std::string const& listen) {
        auto const colon = listen.rfind(':');
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(listen.substr(colon + 1))));
        ::inet_pton(AF_INET, listen.substr(0, colon).c_str(), &to.sin_addr);
        for (int i = 0; i < 200; ++i) {
            UniqueFd const fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
            if (::connect(fd.get(), reinterpret_cast<sockaddr const*>(&to), sizeof to) == 0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{50});
        }
    }

    proc::Child process_;
};

} // namespace morvane::bench
