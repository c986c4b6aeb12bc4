// SQL text helpers of the database layer: quoted literals, quote-safe
// searches, the tokenizer, WHERE building, LIKE matching, the clause scanner
// (ParseStr) with its quote/comment/bracket state machine, macro
// substitution, list splitting and the link-entry helpers that the link
// string list (IB_StringList.h) stands on.
//
// Text positions count from 1; 0 means "not found" unless stated otherwise.
// Strings are 8-bit; case folding uses the Latin-1 table of rtl/rtlText.h.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "rtl/rtlStringList.h"

namespace lumbro {

class TIB_StringList;

// ---------------------------------------------------------------------------
// Literals. Lit is the quote character: '\'' for string literals, '"' for
// quoted identifiers, '#' for single quotes plus control characters written
// as # and their decimal code, ' ' for either quote character.

bool isLitCriteria(const std::string& AStr, char Lit);
std::string mkLitCriteria(const std::string& AStr, char Lit);
std::string cvLitCriteria(const std::string& AStr, char Lit);
std::string stLitCriteria(const std::string& AStr, char Lit, bool AllowWhitespace);
// Reads a literal expression between BegPos and EndPos (EndPos exclusive;
// below 1 or past the text means the end). On return EndPos is where the
// scan stopped. True when the expression is well formed and held any value
// text (an empty literal counts).
bool exLitCriteria(const std::string& AStr, std::string& AValue, int& BegPos, int& EndPos, char Lit,
                   bool AllowWhitespace, bool AllowPlusConcat, bool AllowPipeConcat, bool TolerateHangingChars,
                   bool TolerateHangingConcat);

// ---------------------------------------------------------------------------
// Quote-safe search (0 when not found).

int getLitSafePos(char Ch, const std::string& AStr, int StartPos, bool DoubleQuotes, bool SingleQuotes);
int getLitsRoundSafePos(char Ch, const std::string& AStr, int StartPos);
int getLitSafePosFromRight(char Ch, const std::string& AStr, int StartPos, bool TokenOnly);
int getLitSafeStrPos(const std::string& S, const std::string& AStr, int StartPos, bool IgnoreSingleQuote,
                     bool IgnoreDoubleQuote, bool IgnoreNonQuoteCase);
int getStrPos(const std::string& S, const std::string& AStr, int StartPos, bool IgnoreCase,
              bool SkipOverSingleQuoteText, bool SkipOverDoubleQuoteText, bool SkipOverRoundBracketedText,
              bool SkipOverSquareBracketedText, bool SkipOverSQLComments);
// IgnoreComments: text inside comments (--, // to the line end, /* */) is
// passed over. TokenOnly: the match must stand between delimiters.
int getLitsRoundSafeStrPos(const std::string& S, const std::string& AStr, int StartPos, bool IgnoreComments,
                           bool TokenOnly);

bool CharIsDelimiter(char C, bool UsePeriod, bool UseDash, bool UseMath, bool UseColon);

// ---------------------------------------------------------------------------
// Tokens.

using TIB_ParseOptions = unsigned;
inline constexpr TIB_ParseOptions poWantIdent = 1u << 0;
inline constexpr TIB_ParseOptions poWantOperator = 1u << 1;
inline constexpr TIB_ParseOptions poWantSingleQuoteLit = 1u << 2;
inline constexpr TIB_ParseOptions poWantDoubleQuoteLit = 1u << 3;
inline constexpr TIB_ParseOptions poIgnorePeriod = 1u << 4;
inline constexpr TIB_ParseOptions poIgnoreDash = 1u << 5;
inline constexpr TIB_ParseOptions poWantMath = 1u << 6;
inline constexpr TIB_ParseOptions poIgnoreColon = 1u << 7;

// The next token: BegPos its first character, EndPos the position after it.
// False when no token is left. Raises EIB_Error for an unfinished literal.
bool getNextToken(const std::string& AStr, int& BegPos, int& EndPos, bool& OnNewLine, TIB_ParseOptions ParseOptions);
std::string PluckFirstToken(std::string& AStr, TIB_ParseOptions ParseOptions);

// ---------------------------------------------------------------------------
// Statements and conditions.

// From a SELECT, the statement that fetches one row by the key columns
// named in KeyLinks (each "name=?", put in front of the WHERE condition).
// Returns the number of parameter markers in LookupSQL's FROM clause;
// SelectParamCount is the number in SQL's select list.
int MakeLookupSQL(const std::string& SQL, const std::string& SQLSelect, const TIB_StringList& KeyLinks,
                  std::string& LookupSQL, int& SelectParamCount);
void AddWhereClause(std::string& SQLWhere, const std::string& WhereClause);
void AddWhereClauseHigh(std::string& SQLWhere, const std::string& WhereClause);
bool ExtractDBProp(const std::string& Statement, const std::string& DBProp, const std::vector<std::string>& StmtTypes,
                   std::string& StmtType, std::string& DBPropVal);
std::string GetTableNameFromInsert(const std::string& aClientSQL);
std::string GetTableNameFromUpdate(const std::string& aClientSQL);
std::string GetTableNameFromDelete(const std::string& aClientSQL);
// SQL LIKE: % any run, _ one character; AEscapeChar '\0' means none.
bool LikeCompare(const std::string& ALikeStr, const std::string& AStr, bool AIgnoreCase, char AEscapeChar);

// Filter helpers.
bool contains_relational_ops(const std::string& str);
int rel_op_pos(const std::string& str);
std::string GetRelOps(std::string& AText);
// aDateTime: day number with fractional day, day 0 = 30 December 1899.
std::string get_IBDateLiteral(double aDateTime);
std::string get_IBNumericLiteral(const std::string& ANumeric);
std::string TrimLeftPrevOrdChar(const std::string& InStr, int AFirstOk);

// ---------------------------------------------------------------------------
// Link entries (name=value; the name ends at the first '=' outside double
// quotes and may be REL.COL; the value may hold ';'-separated parameters).

void SplitLinkEntry(const std::string& AEntry, std::string& AName, std::string& AValue);
std::string SplitLinkEntry(const std::string& AEntry);
// Relation and column part of a (trimmed) link name: split at the first '.'
// outside double quotes; a name without one is both.
void SplitLinkRelCol(const std::string& AName, std::string& ARel, std::string& ACol);
int CompareIdentifierNames(const std::string& S1, const std::string& S2);
// The form of a name that CompareIdentifierNames compares (ordinally), so
// that a list can keep it beside its entries.
std::string IdentifierCompareKey(const std::string& S);
int CompareIdentifierLinks(const std::string& S1, const std::string& S2);
bool IdentsMatch(const std::string& S1, const std::string& S2);
// Finds parameter AParam in the ';'-separated items of AStr. BegPos and
// EndPos (after the item and its ';') are -1 when not found. Raises EIB_Error
// "Invalid param value format" for a malformed literal value.
bool ExtractListLinkParam(const std::string& AStr, const std::string& AParam, int& BegPos, int& EndPos,
                          std::string& Value, bool& HadTerminator);
bool SetListLinkParamValue(std::string& AString, const std::string& AParam, const std::string& AValue);

// ---------------------------------------------------------------------------
// Clause scanner.

using TIB_ParseFlagSet = unsigned;
inline constexpr TIB_ParseFlagSet pfFirstToken = 1u << 0;
inline constexpr TIB_ParseFlagSet pfPairedTokens = 1u << 1;
inline constexpr TIB_ParseFlagSet pfScanRoundBrackets = 1u << 2;
inline constexpr TIB_ParseFlagSet pfSkipSquareBrackets = 1u << 3;
inline constexpr TIB_ParseFlagSet pfSkipBegEndBrackets = 1u << 4;

// Finds the section KeyWord and the terminating keyword that ends it.
// Terms: a leading/trailing '%' lets a term be part of a longer word on that
// side; "GROUP-" and "-BY" pair two words; one-character terms stop the scan
// wherever they stand; an empty term lets the end of the text end the
// section. In: BegPos/EndPos bound the scan (EndPos 0 = end of text). Out:
// BegPos at the keyword, EndPos where the terminating keyword begins (or one
// past the scanned range), TermKeyWord the term found.
bool ParseStr(const std::string& AString, const std::string& KeyWord, TIB_ParseFlagSet ParseFlags,
              const std::vector<std::string>& TermKeys, int& BegPos, int& EndPos, std::string& TermKeyWord);

// One step of the quote/comment/bracket state machine at CurPos.
// SkipIncRequest: 0 for no event, else how many characters the event spans.
void UpdateState(const std::string& SQL, int CurPos, bool& Literal1, bool& Literal2, bool& LineComment,
                 bool& BlockComment, int& RoundBracketLevel, int& SquareBracketLevel, int& SkipIncRequest);

bool GetNextLiteral(const std::string& AString, int& BegPos, int& EndPos, bool MustBeEncounteredFirst,
                    std::string& LiteralString);

// Returns the replacement text of a macro.
using TIB_GetMacroProc = std::function<std::string(const std::string& MacroName)>;
std::string SubstMacros(const std::string& AStr, const TIB_GetMacroProc& GetMacroProc, const std::string& MacroBeginStr,
                        const std::string& MacroEndStr, bool IgnoreQuotedText);

std::string ExtractListItems(const std::string& SrcString, int& aPos, bool SpaceAsSeparator, bool CRLFAsSeparator,
                             bool SingleQuotes, bool TrimResult, const std::string& CustomDelimiters = ";,");
void ExtractItemsIntoList(const std::string& ItemsString, TStringList& ItemsList, bool SpaceAsSeparator,
                          bool CRLFAsSeparator, bool SingleQuotes, bool TrimResult,
                          const std::string& CustomDelimiters = ";,");
std::string CompactListIntoItems(const TStringList& aList, const std::string& ASeparator);
std::string ExtractFieldName(const std::string& FieldNames, int& aPos, bool SpaceAsSeparator);
void ExtractFieldsIntoList(const std::string& FieldNames, TStringList& Links, bool SpaceAsSeparator);

void SubStrings(const std::string& Source, std::string& Dest, int BegPos, int EndPos);
void StuffStrings(std::string& Target, const std::string& Source, int BegPos, int EndPos, bool AppendIfPosInvalid);

// ---------------------------------------------------------------------------
// Clause finders. Each returns whether its clause is there; BegPos is at the
// clause's keyword and EndPos where the next clause (or the end of the text,
// or a ';') begins. Positions are -1 when the clause is missing. BegPos and
// EndPos bound the scan on entry (0: the whole text). UnionLevel does not
// change the scan: every finder works on the first occurrence of its
// keyword outside brackets.

bool FindSQLCTE(const std::string& SQL, int& BegPos, int& EndPos);
// PureSelectOnly: the statement must be a select (a WITH part is stepped
// over; INSERT ... SELECT, GRANT/REVOKE SELECT and trigger or procedure DDL
// are not). DistinctPos/AllPos: DISTINCT/ALL as first token after SELECT,
// else -1.
bool FindSQLSelect(const std::string& SQL, int& BegPos, int& EndPos, int& DistinctPos, int& AllPos,
                   bool PureSelectOnly, int UnionLevel = -1);
bool FindSQLSelect(const std::string& SQL, int& BegPos, int& EndPos, bool PureSelectOnly, int UnionLevel = -1);
bool FindSQLFrom(const std::string& SQL, int& BegPos, int& EndPos, int UnionLevel = -1);
bool FindSQLWhere(const std::string& SQL, int& BegPos, int& EndPos, int UnionLevel = -1);
bool FindSQLGroup(const std::string& SQL, int& BegPos, int& EndPos);
bool FindSQLHaving(const std::string& SQL, int& BegPos, int& EndPos);
bool FindSQLUnion(const std::string& SQL, int& BegPos, int& EndPos, int UnionLevel = -1);
bool FindSQLPlan(const std::string& SQL, int& BegPos, int& EndPos, int UnionLevel = -1);
bool FindSQLOrder(const std::string& SQL, int& BegPos, int& EndPos);
bool FindSQLForUpdate(const std::string& SQL, int& BegPos, int& EndPos);
bool FindRecordRows(const std::string& SQL, int& BegPos, int& EndPos);
bool FindExecuteProc(const std::string& SQL, int& BegPos, int& EndPos);
// EXECUTE BLOCK: BegPos..EndPos the statement; RetBegPos..RetEndPos the
// inside of the RETURNS brackets; CodeBegPos at BEGIN, CodeEndPos past the
// text. Missing parts are -1.
bool FindExecuteBlock(const std::string& SQL, int& BegPos, int& EndPos, int& RetBegPos, int& RetEndPos,
                      int& CodeBegPos, int& CodeEndPos);
// FIRST and SKIP of the select list, each up to the other or to the end of
// its value. SelBegPos below 1: the SELECT token; SelEndPos below 1: the end
// of the text. Missing ones are -1.
bool FindSQLFirstAndSkip(const std::string& SQL, int& FirstBegPos, int& FirstEndPos, int& SkipBegPos,
                         int& SkipEndPos, int SelBegPos = 0, int SelEndPos = 0);
// One value expression from BegPos: numbers, parameters, literals and
// bracketed expressions joined by + - * / or ||. EndPos is set after it.
std::string GetSQLValue(const std::string& SQL, int& BegPos, int& EndPos, bool IsSelectList, char ParamChar);

bool IsSQLInsertInto(const std::string& SQL);
bool IsSQLGrantRevokeSelect(const std::string& SQL);
bool IsTriggerOrProcedureDDL(const std::string& SQL);

// Clause editors. The Get forms return the clause trimmed, keyword
// included (empty when missing). The Set forms replace the clause on lines
// of its own (an empty clause removes it), or insert a missing clause after
// the nearest clause that precedes it.
void GetSQLSelect(const std::string& SQL, std::string& SQLSelect, int& BegPos, int& EndPos, int UnionLevel = -1);
void GetSQLFrom(const std::string& SQL, std::string& SQLFrom, int& BegPos, int& EndPos, int UnionLevel = -1);
void GetSQLWhere(const std::string& SQL, std::string& SQLWhere, int& BegPos, int& EndPos, int UnionLevel = -1);
void GetSQLForUpdate(const std::string& SQL, std::string& SQLForUpdate, int& BegPos, int& EndPos);
void SetSQLCTE(std::string& SQL, const std::string& SQLCTE);
void SetSQLSelect(std::string& SQL, const std::string& SQLSelect, int UnionLevel = -1);
void SetSQLFrom(std::string& SQL, const std::string& SQLFrom, int UnionLevel = -1);
void SetSQLWhere(std::string& SQL, const std::string& SQLWhere, int UnionLevel = -1);
void SetSQLGroup(std::string& SQL, const std::string& SQLGroup);
void SetSQLHaving(std::string& SQL, const std::string& SQLHaving);
void SetSQLUnion(std::string& SQL, const std::string& SQLUnion, int UnionLevel = -1);
void SetSQLPlan(std::string& SQL, const std::string& SQLPlan, int UnionLevel = -1);
void SetSQLOrder(std::string& SQL, const std::string& SQLOrder);
void SetSQLForUpdate(std::string& SQL, const std::string& SQLForUpdate);
// Removes a ROWS clause.
void DeleteSQLRecordRows(std::string& SQL);
// Removes FIRST and SKIP from the select list (a blank takes their place).
void DeleteSQLFirstAndSkip(std::string& SQL);
// The column list after FOR UPDATE OF (cleared when there is none).
void GetSQLForUpdateColumns(const std::string& SQL, TStringList& SQLForUpdateColumns);
// One entry ALIAS=relation per relation of the FROM clause; a relation
// without an alias is its own alias.
void GetRelAliasList(const std::string& SQL, TStringList& RelAliasList);

// ---------------------------------------------------------------------------
// Client and server SQL. Server SQL writes each parameter as ? followed by a
// comment with its name ("?/* NAME */"); a parameter without a name is
// PRM_ and its ordinal from 0.

// Params, Fields, Tables and TokensList may be null. ParamChar '\0' means
// that only ? starts a parameter. Returns how many parameters of the select
// list were moved behind the others (OldParamOrder). Raises EIB_Error for a
// parameter name that would end its comment.
int MakeServerSQL(const std::string& ClientSQL, TStringList* Params, TStringList* Fields, TStringList* Tables,
                  std::string& ServerSQL, char ParamChar, bool Comments, int& CommentLen, TStringList* TokensList,
                  int TokensWanted, bool OldParamOrder);
int MakeServerSQL(const std::string& ClientSQL, TStringList* Params, TStringList* Fields, TStringList* Tables,
                  std::string& ServerSQL, char ParamChar, bool Comments, int& CommentLen, bool OldParamOrder);
void MakeClientSQL(const std::string& ServerSQL, std::string& ClientSQL, char ParamChar);
std::string StripComments(const std::string& ASQL);
std::string StripLitsAndRounds(const std::string& AStr, bool AllowDoubleQuotes, bool NonLitsUpperCase);
void NonLitsUpperCase(std::string& AStr);

std::string strip_char(const std::string& AStr, char AChar);
std::string strip_chars_beg(const std::string& AStr, const std::string& AChar);
std::string strip_chars_end(const std::string& AStr, const std::string& AChar);
void swap_chars(std::string& AStr, const std::string& ACharVals, char NewChar);
void replace_string(std::string& AStr, const std::string& ATarget, const std::string& AReplaceText);
std::string SupplySingleCharDots(const std::string& AStr);

}  // namespace lumbro
