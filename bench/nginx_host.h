// nginx serving one folder on one address for a benchmark's run: its configuration, state and temporary files all
// under the run's own folder, stopped (SIGTERM, then reaped) when the object goes.
//
//   bench::NginxHost upstream{root, "127.0.0.1:8080", root / "www", {.connections = 1024}};
#pragma once

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>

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
        : process_{start(root, listen, www, settings)} {}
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

    proc::Child process_;
};

} // namespace morvane::bench
