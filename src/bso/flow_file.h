#pragma once

#include <string>
#include <string_view>

namespace quillmar {

// Flow files: "<node>.?lo", the flavour in the letter before "lo".

// "crash", "direct", "normal", "hold", "immediate", or "?" for a letter
// that names no flavour.
const char* flavourOf(char letter);

// True for a name ending in ".?lo" in any letter case.
bool isFlowFileName(std::string_view name);

// The extension of a flow file created for a request file: ".clo" or
// ".flo" (`crash`), in upper case when the request file's extension holds
// an upper-case letter, since some mailers see only lower-case names.
const char* flowFileExtension(bool crash, std::string_view requestExtension);
// The same for the flavour letter `letter` (c, d, f, h or i).
std::string flowFileExtension(char letter, std::string_view requestExtension);

}  // namespace quillmar
