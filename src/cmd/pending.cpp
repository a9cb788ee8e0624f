/*
 * Gives each declared but unbuilt command a run that fails, naming its command path.
 */
#include "cmd/pending.hpp"

namespace pvx::cmd {

util::Error notAvailableYet(cli::Context& ctx, const cli::Args&) {
  return util::Error::New("'" + ctx.cmd.path() + "' is not available yet in this build");
}

}  // namespace pvx::cmd
