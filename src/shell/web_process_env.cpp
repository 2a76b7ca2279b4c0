#include "shell/web_process_env.h"

#include <cstdlib>
#include <string>

namespace morvane::shell {

void prepare_web_process_environment() {
    for (auto const& variable : kWebProcessVariables) {
        ::setenv(std::string{variable.name}.c_str(), std::string{variable.value}.c_str(), 1);
    }
}

} // namespace morvane::shell
