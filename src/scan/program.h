// The scanner's name, which its messages begin with, as Unix tools' do.
#pragma once

#include <string>
#include <string_view>

namespace scan {

inline constexpr std::string_view kProgram = "id3v23scan";

// `text` as a line of the scanner's own: "id3v23scan: text\n".
inline std::string ProgramMessage(std::string_view text) {
  std::string message(kProgram);
  message.append(": ").append(text).append(1, '\n');
  return message;
}

}  // namespace scan
