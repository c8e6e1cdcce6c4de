// The verbs of the vesk tool. Each takes the arguments from its own name on and returns the
// exit status: 0 done and sound, 1 damage or some faults (each with a line on stderr),
// 2 a usage error or a file that cannot be read as a package at all.
#ifndef VESK_VESK_COMMANDS_H_
#define VESK_VESK_COMMANDS_H_

namespace vesk::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFaults = 1;
inline constexpr int kExitUsage = 2;

int RunInfo(int argc, char** argv);
int RunList(int argc, char** argv);
int RunVerify(int argc, char** argv);
int RunExtract(int argc, char** argv);
int RunCat(int argc, char** argv);
int RunServe(int argc, char** argv);
int RunBind(int argc, char** argv);
int RunBuild(int argc, char** argv);

// The form in which the launcher starts the host: argv[1] is "//vesk:<launcher copy>",
// followed by the launcher's argument tail, which is ignored.
int RunHost(int argc, char** argv);

}  // namespace vesk::tool

#endif  // VESK_VESK_COMMANDS_H_
