// Runs the agent on 127.0.0.1 for load tests until SIGINT or SIGTERM.
//   bench_agent_bench_server [port] [worker_threads]    (port 0: any free port; prints "port <n>")
#include "agent/server.h"
#include "quiet_app.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv) {
    try {
        sigset_t stop{};
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        // Blocked before the server's threads start, so only sigwait below sees them.
        pthread_sigmask(SIG_BLOCK, &stop, nullptr);

        morvane::agent::ServerOptions options;
        options.port = argc > 1 ? static_cast<std::uint16_t>(std::atoi(argv[1])) : 0;
        options.worker_threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 0;
        morvane::agent::Server server{std::make_shared<morvane::bench::QuietApp>(), options};
        std::printf("port %u\n", static_cast<unsigned>(server.port()));
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stop, &signal);
        return 0;
    } catch (std::exception const& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
