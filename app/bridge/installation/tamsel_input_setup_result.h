#pragma once
// TamselInputSetupResult: the outcome of one input-method setup, with the one-line summary that
// logs and the input-method report show (the system's call names and status codes, for grepping)
// and the one-line text that setup and the diagnostics summary show a user.
#include <cstdint>
#include <string>
#include <variant>

namespace tamsel::app::bridge::installation {

struct TamselInputSetupResult {
  struct On { bool operator==(const On&) const = default; };
  struct Cancelled { bool operator==(const Cancelled&) const = default; };
  struct ContainerUnresolved { bool operator==(const ContainerUnresolved&) const = default; };
  struct NotEnabled { bool operator==(const NotEnabled&) const = default; };
  struct NoSources { bool operator==(const NoSources&) const = default; };
  struct ConsentNotGiven { bool operator==(const ConsentNotGiven&) const = default; };
  struct BundleMissing { std::string path; bool operator==(const BundleMissing&) const = default; };
  struct RegisterFailed { std::int32_t status = 0; bool operator==(const RegisterFailed&) const = default; };
  struct ConsentRequestFailed { std::string text; bool operator==(const ConsentRequestFailed&) const = default; };
  struct EnableFailed { std::int32_t status = 0; bool operator==(const EnableFailed&) const = default; };
  struct NotSelectCapable {
    int sources = 0;
    int listed = 0;
    bool operator==(const NotSelectCapable&) const = default;
  };
  struct SelectFailed { std::int32_t status = 0; bool operator==(const SelectFailed&) const = default; };
  // The enable took, yet the registry does not list the engine as enabled (and nobody is asked).
  struct EnabledUnlisted { bool operator==(const EnabledUnlisted&) const = default; };
  // The selection answered, yet the registry's engine in use is another one (empty: none).
  struct NotNamed { std::string engine; bool operator==(const NotNamed&) const = default; };

  using Value = std::variant<On, Cancelled, ContainerUnresolved, NotEnabled, NoSources, ConsentNotGiven, BundleMissing,
                             RegisterFailed, ConsentRequestFailed, EnableFailed, NotSelectCapable, SelectFailed,
                             EnabledUnlisted, NotNamed>;
  Value value;

  static TamselInputSetupResult on() { return {On{}}; }
  static TamselInputSetupResult cancelled() { return {Cancelled{}}; }
  bool isOn() const { return std::holds_alternative<On>(value); }
  bool isCancelled() const { return std::holds_alternative<Cancelled>(value); }
  // The registration failed because no input-method framework runs (no IBus daemon).
  bool inputMethodServiceMissing() const;
  std::string summary() const;
  std::string userText() const;
  bool operator==(const TamselInputSetupResult&) const = default;
};

// "<n> entry" or "<n> entries" followed by " in IBus's preload-engines".
std::string enabledRecordEntriesText(int listed);

}  // namespace tamsel::app::bridge::installation
