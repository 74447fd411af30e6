/*
 * Pins the exact JSON text made from a list of diagnostics, and the word written for each
 * diagnostic code.
 */
#include "bind/diagnostics_json.h"

#include <gtest/gtest.h>

#include <vector>

namespace keldra {
namespace {

TEST(DiagnosticsJson, EveryKeyPresentInByteOrder) {
  EXPECT_EQ(json_value_text(diagnostics_to_json({})), "[]");
  // The entries cover an operator that is present and one that is absent, which is written as null
  // instead of being left out. The pointer "/a~1b" must come out as given, with its escaped slash
  // neither decoded nor escaped again.
  const std::vector<Diagnostic> list = {
      {"unknown operator `foo`", "/and/0", std::string("foo"), DiagnosticSeverity::Error, DiagnosticCode::UnknownOperator},
      {"Parse error: json parse error at byte 1: unexpected end of input", "", std::nullopt, DiagnosticSeverity::Error,
       DiagnosticCode::Unparsable},
      {"`mapp` is an output field here; did you mean the operator `map`?", "/a~1b", std::string("mapp"),
       DiagnosticSeverity::Warning, DiagnosticCode::SimilarToOperator},
  };
  EXPECT_EQ(json_value_text(diagnostics_to_json(list)),
            R"([{"code":"UnknownOperator","message":"unknown operator `foo`","operator":"foo","pointer":"/and/0",)"
            R"("severity":"error"},)"
            R"({"code":"Unparsable","message":"Parse error: json parse error at byte 1: unexpected end of input",)"
            R"("operator":null,"pointer":"","severity":"error"},)"
            R"({"code":"SimilarToOperator","message":"`mapp` is an output field here; did you mean the operator )"
            R"(`map`?","operator":"mapp","pointer":"/a~1b","severity":"warning"}])");
}

TEST(DiagnosticsJson, CodeWords) {
  // Indexed by the numeric value of the code, so the order must match the enum's. Moving an
  // enumerator breaks the pairing, and a new one is tested only once both this table and the loop
  // bound grow.
  const char* words[] = {"Unparsable",   "UnknownOperator",   "NotAnOperator", "ArgumentForm",  "ArgumentCount",
                         "InvalidTimezone", "SimilarToOperator", "Compile",       "OperatorCheck"};
  for (uint8_t code = 0; code < 9; ++code) {
    const Diagnostic d{"m", "", std::nullopt, DiagnosticSeverity::Error, static_cast<DiagnosticCode>(code)};
    const JsonValue out = diagnostics_to_json(std::vector<Diagnostic>{d});
    EXPECT_EQ(out.as_array()[0].as_object().find("code")->as_string(), words[code]);
  }
}

}  // namespace
}  // namespace keldra
