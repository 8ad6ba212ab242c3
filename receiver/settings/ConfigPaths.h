// Folders the receiver reads and writes, after the XDG base directory rules.
#pragma once

#include <filesystem>
#include <vector>

// $XDG_CONFIG_HOME when it is an absolute path, else the home folder's ".config".
std::filesystem::path configHome();

// The absolute entries of $XDG_CONFIG_DIRS in order; "/etc/xdg" when there are none.
std::vector<std::filesystem::path> configDirs();

// The application's own folder, configHome()/VarnelReceiver: the settings file and the
// per-installation TLS pair live there.
std::filesystem::path applicationConfigFolder();

// Names of the TLS pair inside the application's folder.
inline constexpr const char* kCertificateFileName = "certificate.pem";
inline constexpr const char* kPrivateKeyFileName = "privatekey.pem";
