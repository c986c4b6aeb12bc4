// Text arrays of a UTF8 table for the server tests of statements and
// datasets: the table, the rows its cases write (two- and three-byte
// characters, elements at their full length, empty elements, NULL), their
// bracketed texts, the check of what the server stored element by element
// from a second attachment, and a row laid out at the server's own element
// stride. Header only, like testConnection.h.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/testFbClient.h"

namespace lumbro::test {

inline const char* TextArrayTableDDL() {
  return "CREATE TABLE A (ID INTEGER NOT NULL PRIMARY KEY, T VARCHAR(10) [1:3] CHARACTER SET UTF8, "
         "C CHAR(4) [1:2] CHARACTER SET UTF8)";
}

// The bytes of a CHAR(4) UTF8 element: the server holds it at its full
// width, the text padded with blanks.
constexpr size_t kTextArrayCharBytes = 16;

using TextElements = std::optional<std::vector<std::string>>;  // nullopt: the array is NULL

struct TextArrayCase {
  const char* name;
  TextElements t;  // three elements of at most 10 characters
  TextElements c;  // two elements of at most 4 characters
};

inline const std::vector<TextArrayCase>& TextArrayCases() {
  static const std::vector<TextArrayCase> cases = {
      {"two-byte characters", std::vector<std::string>{"é", "ßü", "Ä x"}, std::vector<std::string>{"é", "ßü"}},
      {"three-byte characters", std::vector<std::string>{"€", "中文", "a€b"}, std::vector<std::string>{"中", "€€"}},
      {"full length", std::vector<std::string>{"éééééééééé", "€€€€€€€€€€", "abcdefghij"},
       std::vector<std::string>{"€€€€", "ßßßß"}},
      {"empty elements", std::vector<std::string>{"", "x", ""}, std::vector<std::string>{"", "é"}},
      {"NULL", std::nullopt, std::nullopt},
  };
  return cases;
}

// The text padded with blanks to `bytes` bytes.
inline std::string PaddedElement(std::string text, size_t bytes) {
  if (text.size() < bytes) text.resize(bytes, ' ');
  return text;
}

// The bracketed text of the elements ("" for NULL), each padded with blanks
// to `padTo` bytes.
inline std::string TextArrayLiteral(const TextElements& elements, size_t padTo = 0) {
  if (!elements) return std::string();
  std::string text = "(";
  for (size_t i = 0; i < elements->size(); ++i) text += (i ? ", '" : "'") + PaddedElement((*elements)[i], padTo) + "'";
  return text + ")";
}

// What row `id` of A holds, element by element as the server answers over
// an attachment of its own: each VARCHAR element holds the text's UTF-8
// bytes, each CHAR element those bytes padded to the element's width.
inline void ExpectStoredTextArrays(FbScratchDatabase& db, int id, const TextArrayCase& c) {
  std::string sql = "SELECT ";
  const auto octets = [](const std::string& value) {
    return "CAST(" + value + " AS VARCHAR(40) CHARACTER SET OCTETS)";
  };
  for (int i = 1; i <= 3; ++i) sql += octets("T[" + std::to_string(i) + "]") + ", ";
  sql += octets("C[1]") + ", " + octets("C[2]") + " FROM A WHERE ID = " + std::to_string(id);
  std::vector<std::optional<std::string>> row;
  int64_t rows = 0;
  ASSERT_EQ(db.QueryTexts(sql, rows, row), "") << c.name;
  ASSERT_EQ(row.size(), 5u) << c.name << ": row " << id << " is missing";
  for (size_t i = 0; i < 3; ++i) {
    if (!c.t) {
      EXPECT_FALSE(row[i].has_value()) << c.name << ": T[" << i + 1 << "]";
    } else {
      EXPECT_EQ(row[i], std::optional<std::string>((*c.t)[i])) << c.name << ": T[" << i + 1 << "]";
    }
  }
  for (size_t i = 0; i < 2; ++i) {
    if (!c.c) {
      EXPECT_FALSE(row[3 + i].has_value()) << c.name << ": C[" << i + 1 << "]";
    } else {
      EXPECT_EQ(row[3 + i], std::optional<std::string>(PaddedElement((*c.c)[i], kTextArrayCharBytes)))
          << c.name << ": C[" << i + 1 << "]";
    }
  }
}

// Stores row `id` of A with the case's elements written by the client
// library alone, at the stride of the server's descriptor (its length in
// bytes; VARCHAR elements zero-terminated in a slot two bytes longer, CHAR
// elements padded with blanks).
inline void StoreTextArraysByHand(FbScratchDatabase& db, int id, const TextArrayCase& c) {
  ASSERT_EQ(db.Execute("INSERT INTO A (ID) VALUES (" + std::to_string(id) + ")"), "");
  const auto store = [&](const char* column, const TextElements& elements) {
    if (!elements) return;
    ISC_ARRAY_DESC desc{};
    ASSERT_EQ(db.LookupArrayBounds("A", column, desc), "");
    const bool varying = desc.array_desc_dtype == blr_varying || desc.array_desc_dtype == blr_varying2;
    const size_t stride = desc.array_desc_length + (varying ? 2u : 0u);
    std::string slice;
    for (const std::string& e : *elements) {
      std::string slot = e;
      slot.resize(stride, varying ? '\0' : ' ');
      slice += slot;
    }
    ASSERT_EQ(db.ExecuteWithArray(std::string("UPDATE A SET ") + column + " = ? WHERE ID = " + std::to_string(id),
                                  desc, slice),
              "");
  };
  store("T", c.t);
  store("C", c.c);
}

}  // namespace lumbro::test
