#pragma once
// Checks that the process at the other end of a local socket is the expected program of this
// installation: it stands for the code-signature check of the peer and is as strict. Never a check
// that says yes without looking.
//
// An installation is the folder that holds the system's programs, each with a manifest
// "<identifier>.manifest.json" that the build writes: {"program": file name, "sha256": digest of the
// program, "team": the team identifier shared by both programs}. A peer passes when:
//   - the socket names it exactly (SO_PEERPIDFD, a pidfd: no process-id reuse) and it runs as our uid;
//   - its /proc/PID/exe is the manifest's program in the installation folder, a folder that neither
//     group nor others may write, and the file there is still the one it runs;
//   - the SHA-256 of its running image equals the manifest's (cached by inode and mtime).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tamsel::platform {

// Status codes of the check, with the values of the code-signing statuses they stand for.
enum class PeerCheckStatus : std::int32_t {
  valid = 0,
  param = -50,                   // no pidfd for the peer (not a connected Unix socket)
  codeChangedOnDisk = -67034,    // the peer's program was replaced or removed while it runs
  requirementFailed = -67050,    // another program, another place, another uid, or no manifest
  signatureInvalid = -67061,     // the running image does not match the manifest's digest
  noSuchCode = -67065,           // the peer process is gone
};

struct Installation {
  std::filesystem::path folder;
  std::string team;
  // The folder of the running program and the team identifier of this build.
  static const Installation& current();
};

struct PeerValidation {
  PeerCheckStatus status = PeerCheckStatus::param;
  std::string detail;  // for the log: why the peer failed, or which program passed
};

// The full check against `installation`, with the reason for the log.
PeerValidation validatePeer(int fd, std::string_view identifier, const Installation& installation);
// The same check for a process named by a pidfd rather than reached through a socket (its uid from
// its own status file): whether the process behind `pidfd` still runs `identifier`'s program.
PeerValidation validateProcess(int pidfd, std::string_view identifier, const Installation& installation);
// The team-only form, for links that several of the installation's programs may use: the peer may
// be any program that a manifest of `installation` lists with the installation's team; every other
// step is the same.
PeerValidation validateTeamPeer(int fd, const Installation& installation);

// The status of the check of the peer on `fd` against this installation, 0 when the peer is the
// program whose manifest carries `identifier`.
std::int32_t tamselPeerValidation(int fd, std::string_view identifier);
bool tamselValidatePeer(int fd, std::string_view identifier);

}  // namespace tamsel::platform
