/*
 * Fills printf-like formats from ready-made strings and builds the hint and dated log lines.
 */
#include "term/print.hpp"

#include <ctime>

namespace tallyvane {

std::string formatText(std::string_view format, const std::vector<std::string>& args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      char v = format[i + 1];
      if (v == '%') {
        out += '%';
        ++i;
        continue;
      }
      // With no argument left the marker is copied as it stands, and surplus arguments are
      // dropped: "%s %s" with the single argument "a" gives "a %s".
      if ((v == 's' || v == 'v' || v == 'd') && next < args.size()) {
        out += args[next++];
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

void printHint(std::ostream& err, std::string_view text) { err << "hint: " << text << '\n' << std::flush; }

std::string fatalLogLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::string line = std::string(stamp) + " " + std::string(message);
  // A message that already ends in a newline does not get a second one.
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

}  // namespace tallyvane
