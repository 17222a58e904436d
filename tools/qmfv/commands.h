// The subcommands of qmfv, one registration function per group; each adds
// its subcommands to the application and, when one is chosen, sets `run`
// to the function that carries it out and returns the exit code.
#pragma once

#include <functional>

#include <CLI/CLI.hpp>

namespace qmfvcli {

using Runner = std::function<int()>;

void register_templates(CLI::App& app, Runner& run);  // detect, extract
void register_users(CLI::App& app, Runner& run);      // enrol, verify, identify, users, delete, export, import
void register_eval(CLI::App& app, Runner& run);       // eval
void register_tools(CLI::App& app, Runner& run);      // bench, synth

}  // namespace qmfvcli
