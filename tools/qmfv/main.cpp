// qmfv -- the command-line tool of the finger-vein engine: one program with
// subcommands (detect, extract, enrol, verify, identify, users, delete,
// export, import, eval, bench, synth). Standard output carries only the
// answer; errors are one line on standard error; exit codes as grep's
// (0 match / success, 1 no match, 2 usage, 3 input, 4 engine or database).
// See docs/cli.md.
#include <cstdio>
#include <new>

#include "commands.h"
#include "common.h"

#ifndef QMFV_CLI_VERSION
// Used when the build does not define the macro, so that --version still prints a complete line.
#define QMFV_CLI_VERSION "unknown"
#endif

using namespace qmfvcli;

int main(int argc, char** argv) {
  CLI::App app{"qmfv -- finger-vein enrolment, verification, identification and evaluation", "qmfv"};
  // Subcommands take this setting over when they are created, so it has to come before the
  // register calls. It lets global options follow the command, as in "qmfv detect a.png --json".
  app.fallthrough();
  app.require_subcommand(1);
  const std::string version = std::string("qmfv ") + QMFV_CLI_VERSION + " (engine " + QMFVVersion(nullptr, nullptr, nullptr) + ")";
  app.set_version_flag("--version", version, "Print the version and exit");
  app.footer(
      "Exit codes: 0 match or success, 1 no match (verify, identify), 2 usage error, 3 input error "
      "(unreadable image, no finger), 4 engine or database error.\n"
      "Run 'qmfv COMMAND --help' for the options of a command. See docs/cli.md for the JSON schema.\n");
  Globals& g = globals();
  app.add_flag("--json", g.json, "Print JSON (one document per command; JSON lines for per-image streams)");
  app.add_flag("-v,--verbose", g.verbose, "Send the engine's diagnostics to standard error");
  app.add_option("--log", g.log, "Append the engine's diagnostics to this file");
  app.add_flag("-q,--quiet", g.quiet, "No progress bar and no notes on standard error");
  app.add_option("--sensor", g.sensor, "Sensor size WIDTHxHEIGHT (default 320x240)");
  app.add_flag("--fit", g.fit, "Scale images of another size to the sensor size (area averaging)");
  app.add_option("--sensor-profile", g.sensor_profile,
                 "Sensor profile: default (the engine's own sensor) or auto (housing and black level "
                 "estimated from each image, axial shift 15 %)");

  // Parsing only stores the chosen command here; it is called further down, once the global
  // options have been applied. The callbacks hold a reference to it, so it must outlive the parse.
  Runner run;
  register_templates(app, run);
  register_users(app, run);
  register_eval(app, run);
  register_tools(app, run);

  // Help and version requests are thrown as subclasses of ParseError, so their handlers must stand
  // before the general one. They go through app.exit, which prints the text and returns 0, while a
  // real parse error gives one line and kExitUsage instead of the library's own code.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "qmfv: %s (run 'qmfv --help')\n", e.what());
    return kExitUsage;
  }
  try {
    parse_sensor();
    setup_diagnostics();
    if (!run) throw Failure(kExitUsage, "no command given");
    const int code = run();
    std::fflush(stdout);
    return code;
  } catch (const Failure& f) {
    // Results already printed are flushed first, so that they come before the error line when both
    // streams go to the same terminal. f.code belongs to the message, f.exit is the exit status of
    // the process.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", error_line(f.what(), f.code).c_str());
    return f.exit;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s\n", error_line("out of memory", QMFV_ERR_MEMORY).c_str());
    return kExitEngine;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qmfv: %s\n", e.what());
    return kExitEngine;
  }
}
