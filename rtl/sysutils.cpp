#include "rtl/sysutils.h"

#include <utility>

#include "rtl/report.h"
#include "rtl/rtlconsts.h"

namespace rtl {

std::string FormatText(std::string_view format, std::initializer_list<std::string_view> values) {
  std::string text;
  auto value = values.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    const bool placeholder =
        format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == 'p');
    if (placeholder && value != values.end()) {
      text += *value++;
      ++i;
    } else {
      text += format[i];
    }
  }
  return text;
}

namespace {

// The name as the report shows it: a blank that ends it, or a character
// that draws as nothing, would hide in the message around it.
std::string Shown(std::string_view file_name) { return EscapeForDisplay(file_name); }

}  // namespace

// Never inlined, so that the return address is inside the function that
// called for the failure, which is the raise site the report names.

[[gnu::noinline]] void RaiseFOpenError(std::string_view file_name, std::string reason) {
  throw EFOpenError(FormatText(SFOpenError, {Shown(file_name)}), __builtin_return_address(0),
                    std::move(reason));
}

[[gnu::noinline]] void RaiseReadError(std::string_view file_name, std::string reason) {
  throw EReadError(FormatText(SReadError, {Shown(file_name)}), __builtin_return_address(0),
                   std::move(reason));
}

[[gnu::noinline]] void RaiseWriteError(std::string_view file_name, std::string reason) {
  throw EWriteError(FormatText(SWriteError, {Shown(file_name)}), __builtin_return_address(0),
                    std::move(reason));
}

}  // namespace rtl
