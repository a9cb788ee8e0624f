// The root command: builds the whole tree and runs one command line.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "cli/manpage.hpp"
#include "cmd/factory.hpp"

namespace pvx::cmd {

// This build's version string (a build setting, "0.7.4-test4" unless set otherwise).
extern const char* const version;

// The whole command tree, groups attached in their fixed order. f must outlive the tree.
std::unique_ptr<cli::Command> newRootCommand(const Factory& f);

// What pvxctl(1) says besides the command tree: ENVIRONMENT, FILES and EXIT STATUS.
std::vector<cli::ManSection> rootManSections();

// Builds a fresh tree over f and runs args (without the program name) on it. Returns the exit
// status.
int Run(const std::vector<std::string>& args, const Factory& f, std::istream& in, std::ostream& out,
        std::ostream& err);

// The process entry: runs the command line on the standard streams with the system factory and
// returns the exit status.
int execute(int argc, char** argv);

}  // namespace pvx::cmd
