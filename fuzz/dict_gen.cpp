// Writes the fuzzers' dictionary: the fixed tokens of a token file, then
// every builtin operator name and element type name as a JSON string, taken
// from the engine's own tables so that the dictionary always lists them all.
//
//   dict_gen <tokens.dict> <out.dict>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "rules/engine/operators.h"
#include "value/tensor.h"

namespace {

// A dictionary entry holding `name` in quotes: "\"name\"", with the bytes
// that the dictionary format escapes written as \\, \" or \xNN.
std::string entry(std::string_view name) {
  std::string out = "\"\\\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c < 0x20 || c > 0x7e) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\\\"\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: dict_gen <tokens.dict> <out.dict>\n";
    return 2;
  }
  std::ifstream tokens(argv[1], std::ios::binary);
  if (!tokens) {
    std::cerr << "dict_gen: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream out;
  out << tokens.rdbuf();
  out << "\n# Operator names (" << keldra::kBuiltinNameCount << ")\n";
  for (const keldra::BuiltinName& n : keldra::kBuiltinNames) out << entry(n.name) << "\n";
  out << "\n# Element types\n";
  for (size_t i = 0; i < keldra::kDTypeCount; ++i)
    out << entry(keldra::dtype_name(static_cast<keldra::DType>(i))) << "\n";
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file.flush()) {
    std::cerr << "dict_gen: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
