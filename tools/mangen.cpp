// Writes the manual page of every command into a directory: run by the build (see the manpages
// target), so the pages always follow the command tree. Needs no network and no home directory.
//
//   pvx_mangen <directory> <date>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "cli/manpage.hpp"
#include "cmd/root.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pvx_mangen <directory> <date>\n";
    return 2;
  }
  const fs::path dir = argv[1];
  const pvx::cli::ManPageHeader header{.date = argv[2],
                                       .source = std::string("pvxctl ") + pvx::cmd::version,
                                       .manual = "pvxctl Manual"};
  // Building the tree calls none of the factory's functions; commands only use them when run.
  const pvx::cmd::Factory factory;
  const auto root = pvx::cmd::newRootCommand(factory);

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    std::cerr << "pvx_mangen: " << dir.string() << ": " << ec.message() << "\n";
    return 1;
  }
  std::set<fs::path> written;
  for (const pvx::cli::Command* cmd : pvx::cli::documentedCommands(*root)) {
    const fs::path file = dir / (pvx::cli::manPageName(*cmd) + ".1");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << pvx::cli::manPage(
        *cmd, header,
        cmd == root.get() ? pvx::cmd::rootManSections() : std::vector<pvx::cli::ManSection>{});
    if (!out.flush()) {
      std::cerr << "pvx_mangen: cannot write " << file.string() << "\n";
      return 1;
    }
    written.insert(file);
  }
  // A page of a command that no longer exists must not be installed.
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".1" && !written.contains(entry.path())) {
      fs::remove(entry.path(), ec);
    }
  }
  return 0;
}
