#pragma once
// AudioDiagnostics: every audio input device as plain text for a support case (the settings'
// audio-devices sheet shows it, the diagnostics export writes it to "audio-devices.txt"). Nothing
// parses it. Built afresh on each call from PulseAudio's sources; what the server does not say is
// left out, and nothing fails: without a server or a source the report is
// "No audio input devices found.\n".
//
// One block per source, in the server's order:
//   a rule of 40 "━", "Device: " and the description, the rule again, then UID (source name),
//   Model ID (vendor:product id, else product name), Manufacturer (vendor name), Device Type (form
//   factor), Is Default, Is Connected (a valid state), Is Suspended; then an empty line, the
//   section title "--- CoreAudio Properties ---" (the label people compare across platforms) and
//   Source Index (the server's index), Transport and Transport Raw (from the bus and form factor),
//   CA Name, CA Manufacturer, Model UID, Icon, Is Alive, Is Running, Input Channels (always),
//   Sample Rate, Input Latency, each where the server has the value; an empty line ends the block.
//
// Synchronous: it waits (bounded) for the server, so callers run it off the main thread.
#include <cstdint>
#include <string>

#include "platform/audio_device/audio_device.h"
#include "platform/audio_device/pulse_connection.h"
#include "platform/os/clock.h"

namespace tamsel::app::diagnostics::AudioDiagnostics {

// The report of the sources of the environment's PulseAudio server.
std::string dumpAllDevices();
// The same for `server`, its waits timed on `clock`.
std::string dumpAllDevices(const platform::PulseServer& server, platform::Clock& clock);
// The report of one listing: what dumpAllDevices writes for the sources it read.
std::string report(const platform::AudioDeviceList& list);

// A transport code's display name: "Built-in", "USB", "Bluetooth", "Bluetooth LE", "FireWire",
// "Thunderbolt", "PCI", "Aggregate", "Virtual", else "Unknown (0x" + upper-case hex + ")".
std::string transportName(std::uint32_t code);
// The four characters of a four-character code, most significant byte first, each byte the code
// point of its character (bytes above 127 are Latin-1 letters), in UTF-8.
std::string fourCC(std::uint32_t code);

}  // namespace tamsel::app::diagnostics::AudioDiagnostics
