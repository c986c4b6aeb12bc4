// Name resolution for the POP3 server setting.
#pragma once

#include <string>

namespace lumbro {

// The first IPv4 address of a host name or dotted address, in dotted form;
// empty when the name does not resolve. A dotted address resolves to itself.
std::string GetIPAddress(const std::string& hostName);

// True for a dotted IPv4 address: four groups of one to three digits, each
// at most 255, separated by three dots. Leading zeros are allowed.
bool IsIPAddress(const std::string& text);

}  // namespace lumbro
