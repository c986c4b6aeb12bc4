// The database layer's message table. Texts with %s or %d are format
// strings; fill them with Format() (rtl/rtlText.h). A line break inside a
// message is CR LF.
#pragma once

#include <cstdint>

namespace lumbro {

// Labels of the client error report
inline constexpr const char* E_IscErrorCode = "ISC ERROR CODE:";
// Like E_IscErrorCode, these labels end in a colon with no trailing blank, so the code that builds
// the report supplies the space or line break before each value.
inline constexpr const char* E_IscErrorMessage = "ISC ERROR MESSAGE:";
inline constexpr const char* E_SqlErrorCode = "SQL ERROR CODE:";
inline constexpr const char* E_SqlErrorMessage = "SQL ERROR MESSAGE:";

// Client library
inline constexpr const char* E_UnableToLoadClientLibrary = "Unable to load client library";
// One %s, filled by Format() with the exported name; GetProcAddr raises this text when a required
// function cannot be bound.
inline constexpr const char* E_UnableToLocateDllImport = "Unable to locate DLL import %s";
// A fixed sentence with no placeholder, so it can be raised as it stands.
inline constexpr const char* E_InvalidRowsAffectedBuffer = "Invalid RowsAffected buffer";

// Connections
inline constexpr const char* E_ConnectionAlreadyEstablished = "Connection has already been established";
inline constexpr const char* E_ConnectionNotEstablished = "Connection has not been established";
inline constexpr const char* E_InvalidConnectionPath = "Invalid connection path";
inline constexpr const char* E_MustHaveConnection = "Must have an IB_Connection assigned";
inline constexpr const char* E_LoginFormNotImplemented = "Login form not implemented for TIB_Connection";
inline constexpr const char* E_CannotChangeWhileConnected = "Cannot change while connected";
inline constexpr const char* E_LoginFailed = "Login failed";
inline constexpr const char* E_CannotGetCharacteristics = "Cannot get connection characteristics";
inline constexpr const char* E_DatabaseNameBlank = "DatabaseName cannot be blank";
// The 255 is literal text, not a placeholder; Format() passes it through unchanged.
inline constexpr const char* E_InvalidDPBContents = "Invalid DPB: Contents over 255 characters";
inline constexpr const char* E_InvalidDatabaseName = "Invalid DatabaseName";
inline constexpr const char* E_SessionUndefined = "Session is undefined";
// Ends in a blank and has no placeholder: the database name is appended to it, not formatted in.
inline constexpr const char* E_UnableToFindConnection = "Unable to find connection with DatabaseName: ";
inline constexpr const char* E_NoWakeupMechanism = "No wakeup mechanism provided.";
// The second line names SetIB_AppHandler and its header, so renaming either means editing this
// text by hand.
inline constexpr const char* E_TimerIntervalNeedsHandler =
    "A TimerInterval other than 0 requires an application handler.\r\n"
    "Install one with SetIB_AppHandler (db/connection/IB_AppHandler.h).";
inline constexpr const char* E_PasswordKeyUnavailable =
    "The password cannot be saved or read: the key that scrambles saved passwords cannot be read or stored";
// These three end in a colon and a blank; the offending declaration, name or version text is
// appended.
inline constexpr const char* E_InvalidCacheBuffers = "Invalid cache buffers declaration: ";
inline constexpr const char* E_InvalidCharSetName = "Invalid character set name: ";
inline constexpr const char* E_InvalidServerVersion = "Invalid server version: ";

// Transactions
inline constexpr const char* E_TransactionAlreadyStarted = "Transaction has already been started";
inline constexpr const char* E_TransactionHasNoConnections = "Transaction has no connections";
inline constexpr const char* E_TransactionIsPaused = "Transaction is Paused";
inline constexpr const char* E_ExplicitTransWithAutoCommit = "Explicit trans. not allowed with ServerAutoCommit";
inline constexpr const char* E_InvalidTransactionState = "Invalid transaction state. Cannot activate";
inline constexpr const char* E_TransactionPendingChanges = "Transaction has pending changes";
inline constexpr const char* E_FailedToPostAll = "Failed to post all datasets";
inline constexpr const char* E_FailedToCancelAll = "Failed to cancel all datasets";
// Two %s in sentence order: the thing that cannot be updated, then the owner it lacks. Swapped
// Format() arguments swap the names.
inline constexpr const char* E_CannotUpdateNotOwned = "Cannot update, %s is not owned by %s";
inline constexpr const char* E_CannotChangeReadOnly = "Cannot change ReadOnly when started";
inline constexpr const char* E_CannotChangeIsolation = "Cannot change Isolation when started";
inline constexpr const char* E_CannotChangeRecVersion = "Cannot change RecVersion when started";
inline constexpr const char* E_CannotChangeLockWait = "Cannot change LockWait when started";
inline constexpr const char* E_InvalidInternalTransaction = "Invalid Internal IB_Transaction";
inline constexpr const char* E_TransactionNotValid = "Transaction is not valid for the current connection";
inline constexpr const char* E_SaveChanges = "Save changes?";
inline constexpr const char* E_ActivateAlreadyCalled = "Activate has already been called.";
inline constexpr const char* E_EndWithConfirmUnsupported = "EndWithConfirm() unsupported.";
// Followed by the needed length and ".".
inline constexpr const char* E_TPBBufferOverrun = "TPB buffer overrun: Increase TPBLength setting to at least ";

// Statements
inline constexpr const char* E_StatementNotPrepared = "Statement has not been prepared";
inline constexpr const char* E_StatementFailedToPrepare = "Statement failed to prepare";
inline constexpr const char* E_TransactionFailedToStart = "Transaction failed to start";
inline constexpr const char* E_StatementAlreadyOpened = "Statement has already been opened";
inline constexpr const char* E_BlankSQLNotAllowed = "Blank SQL statement not allowed";
// Names the client call isc_dsql_sql_info, a required entry of the client library;
// E_InvalidSqlInfoData below names the same call.
inline constexpr const char* E_UnanticipatedSqlInfoLength = "Unanticipated length in isc_dsql_sql_info";
inline constexpr const char* E_InvalidSqlInfoData = "Invalid data returned from isc_dsql_sql_info";
inline constexpr const char* E_CannotPrepareBlank = "Cannot Prepare a blank statement";
inline constexpr const char* E_UnknownStatement = "Attempt to execute an unknown statement";
inline constexpr const char* E_UnassignedBlobNode = "Unassigned BlobNode";

// Datasets and cursors
inline constexpr const char* E_CannotChangeRequestLive = "Cannot change RequestLive while active";
inline constexpr const char* E_CursorIsUnidirectional = "IB_CURSOR is unidirectional";
inline constexpr const char* E_CannotOpenCursorWithoutKey = "Cannot open cursor without key data";
inline constexpr const char* E_RecordKeyLost = "Record key was lost\r\nFailed to open cursor";
inline constexpr const char* E_CircularReference = "Circular reference not allowed";
inline constexpr const char* E_CannotCancelRow = "Cannot cancel current Row";
inline constexpr const char* E_CannotPostRow = "Cannot Post current Row";
inline constexpr const char* E_DatasetInactive = "Dataset is inactive";
inline constexpr const char* E_DatasetOpen = "Dataset is currently open";
inline constexpr const char* E_DatasetCannotScroll = "Dataset cannot scroll";
inline constexpr const char* E_DatasetReadOnly = "Dataset is readonly";
inline constexpr const char* E_RowNumNotImplemented = "RowNum is not implemented yet";
inline constexpr const char* E_AtEndOfDataset = "At end of Dataset";
inline constexpr const char* E_PessimisticLockWait = "Cannot use pessimistic locking with LockWait";
inline constexpr const char* E_SearchingNotAllowed = "Searching is not allowed";
inline constexpr const char* E_CannotGetRecordCount = "Cannot get record count";
inline constexpr const char* E_RecordLocked = "Record is locked by another user";
// One %s each, placed at the start of the sentence as its subject.
inline constexpr const char* E_ColumnReadOnly = "%s is readonly";
inline constexpr const char* E_RequiredField = "%s is a required field";
inline constexpr const char* E_PostRetainingCachedUpdates = "Cannot Use PostRetaining with Cached Updates";
inline constexpr const char* E_RevertAppliedRow =
    "Cannot revert a row whose cached change was applied: commit or roll back its transaction first";
inline constexpr const char* E_PendingChangeKeepsStatement =
    "1 cached change is pending: apply and commit it, or cancel it, before the statement or its links change";
inline constexpr const char* E_PendingChangesKeepStatement =
    "%d cached changes are pending: apply and commit them, or cancel them, before the statement or its links change";
inline constexpr const char* E_MultipleRowsInSingleton = "Multiple rows in singleton fetch";
inline constexpr const char* E_SomethingIsWrongHere = "Something is wrong here.";
inline constexpr const char* E_UnableToEditRow = "Unable to edit row";
inline constexpr const char* E_InvalidBookmarkString = "Invalid Bookmark String";
inline constexpr const char* E_UnableToLocateRecord = "Unable To Locate Record";
inline constexpr const char* E_RecordNotInserted = "Record was not inserted";
// One %s at the end, after the colon and blank: the entry or reference text as given.
inline constexpr const char* E_InvalidKeyLinksEntry = "Invalid KeyLinks entry: %s";
inline constexpr const char* E_InvalidCustomDMLColumn = "Invalid custom DML column reference: %s";
inline constexpr const char* E_RecordNotLocatedToUpdate = "Record was not located to update";
inline constexpr const char* E_RecordNotLocatedToDelete = "Record was not located to delete";
// A statement that finds its row by the old values found none.
inline constexpr const char* E_RecordChangedToUpdate =
    "Record was not located to update: another user changed or deleted it since it was read";
// Delete twin of E_RecordChangedToUpdate, differing only in the verb; both stay distinct from the
// shorter E_RecordNotLocated texts above.
inline constexpr const char* E_RecordChangedToDelete =
    "Record was not located to delete: another user changed or deleted it since it was read";
inline constexpr const char* E_KeptChangesDropped =
    "Cached changes kept over a lost connection do not fit the prepared dataset and were given up";
inline constexpr const char* E_DBKeyOutOfScope = "DB_KEY of the row is not valid outside the transaction that read it";
// One %s naming what could not be initialized.
inline constexpr const char* E_UnableToInitializeDefault = "Unable to initialize default %s";
// Three parallel texts for update, delete and insert touching more than one row; none carries a
// count.
inline constexpr const char* E_MultipleRecordsUpdated = "Multiple records updated";
inline constexpr const char* E_MultipleRecordsDeleted = "Multiple records deleted";
inline constexpr const char* E_MultipleRecordsInserted = "Multiple records inserted";
inline constexpr const char* E_NoRecordsFound = "No records found";
inline constexpr const char* E_InvalidClassType = "Invalid class type";
inline constexpr const char* E_InvalidParenthesis = "Invalid syntax: extra or missing parenthesis";
inline constexpr const char* E_NotImplemented = "Not implemented";
inline constexpr const char* E_CursorAlreadyOpen = "Cursor is already open";
inline constexpr const char* E_LocateNearestWithNull = "Cannot use LocateNearest with NULL";
inline constexpr const char* E_NoLocateLinks = "No LocateLinks entries";
inline constexpr const char* E_UnassignedRowNode = "Unassigned RowNode in SysExecPost";
inline constexpr const char* E_PessimisticLockingCachedUpdates =
    "PessimisticLocking and CachedUpdates are incompatible.";
inline constexpr const char* E_ControlsNotDisabled = "Controls were not disabled first";
inline constexpr const char* E_CursorNotOpen = "Cursor is not open.";
// Followed by the name.
inline constexpr const char* E_InvalidOrderingLink = "Invalid OrderingLink reference: ";
inline constexpr const char* E_UnanticipatedSender = "Unanticipated Sender";

// Rows, columns and node lists
inline constexpr const char* E_ColumnTooLong = "%s too long: %s characters expected but %s characters found";
// The attribute word, its parameter text and the column's name.
inline constexpr const char* E_InvalidAttributeNumber = "Invalid %s number '%s' of column %s";
// %d takes an integer, so the column type goes in as its number, not as a name; E_FieldNoNotFound
// below does the same with a field number.
inline constexpr const char* E_UnsupportedColumnType = "Unsupported column type: %d";
inline constexpr const char* E_FieldNoNotFound = "FieldNo: %d not found";
inline constexpr const char* E_UndefinedColumn = "Undefined Column";
// One %s: the field name that was looked up.
inline constexpr const char* E_FieldNameNotFound = "FieldName: %s not found";
// A from/to pair with one %s each, naming what the value was to come from or go to.
inline constexpr const char* E_CannotAssignFrom = "Cannot assign from %s";
inline constexpr const char* E_CannotAssignTo = "Cannot assign to %s";
inline constexpr const char* E_ValueOutOfRange = "Value out of range";
inline constexpr const char* E_InvalidDeleteReference = "Invalid reference to Delete";
inline constexpr const char* E_InvalidANode = "Invalid aNode";
inline constexpr const char* E_UnassignedNodeInRefMoveBy = "Unassigned node in RefMoveBy";
inline constexpr const char* E_CannotBeHandledHere = "This cannot be handled here";
inline constexpr const char* E_UnsupportedHere = "Unsupported here";
inline constexpr const char* E_UnableToProcessUpdates = "Internal error: Unable to process updates";
// The trailing numbers keep these three texts apart, so a message leads back to one constant; only
// the first carries the "Internal error:" prefix.
inline constexpr const char* E_ShouldNotHappen1 = "Internal error: This shouldn't happen 1";
inline constexpr const char* E_ShouldNotHappen2 = "This shouldn't happen 2";
inline constexpr const char* E_ShouldNotHappen3 = "This shouldn't happen 3";
inline constexpr const char* E_UnableToSaveToGraphic = "Unable to save to Graphic";
inline constexpr const char* E_NoRecordDataToLoad = "No record data to load";
inline constexpr const char* E_NotImplementedAtThisLevel = "Not implemented at this level";
inline constexpr const char* E_InvalidColData = "Invalid ColData";
// Ends in a colon without a blank, as do E_StringTruncation and E_CannotTransliterate below; text
// appended to it runs straight on unless the caller adds a space.
inline constexpr const char* E_InvalidBooleanString = "Invalid Boolean string conversion:";
inline constexpr const char* E_UnsupportedArrayVariant = "Unsupported array variant conversion";
inline constexpr const char* E_DimensionsDifferent = "Dimensions are different";
inline constexpr const char* E_DimensionElementCount = "Dimension has different number of elements";
inline constexpr const char* E_VariantNotArray = "Variant must be of an array type";
inline constexpr const char* E_StringTruncation = "String truncation:";
// The server's own words for the same fault, followed by the column's name.
inline constexpr const char* E_CannotTransliterate = "Cannot transliterate character between character sets:";
inline constexpr const char* E_UnexpectedBooleanValue = "Unexpected Boolean Value";
inline constexpr const char* E_MustCreateColumn = "Must create a TIB_Column instance";
inline constexpr const char* E_UnassignedBlobNodeList = "Unassigned FBlobNodeList";
inline constexpr const char* E_UnassignedSQLInd = "Unassigned SQLInd pointer";
inline constexpr const char* E_UnexpectedRowType = "Unexpected RowType";

// String lists
inline constexpr const char* E_DuplicateString = "Duplicate String Error";
inline constexpr const char* E_DuplicateLinkEntry = "Unable to ignore duplicate link entry";
inline constexpr const char* E_StringListMustBeSorted = "Stringlist must be sorted";
inline constexpr const char* E_IndexOutOfBounds = "Index out of bounds";
inline constexpr const char* E_StringListMustBeSortedForOp = "Stringlist must be sorted for this operation";
inline constexpr const char* E_Unsupported = "Unsupported";
inline constexpr const char* E_InvalidParamValueFormat = "Invalid param value format";

// SQL text tokenizer
inline constexpr const char* E_IncompleteSingleQuoteLit = "Incomplete single quote literal string";
// The tokenizer's two unterminated-literal texts differ only in the quote kind, single or double.
inline constexpr const char* E_IncompleteDoubleQuoteLit = "Incomplete double quote literal string";

// SQL conversion and the parsed SQL list
inline constexpr const char* E_InvalidParamName = "Invalid parameter name: %s";
// Filters
inline constexpr const char* E_InvalidFilterSyntax = "Invalid Filter Syntax: ";
// Fixed texts for the BETWEEN and IN() clauses take nothing appended, unlike E_InvalidFilterSyntax
// just above, which ends in a blank.
inline constexpr const char* E_InvalidFilterBetween = "Invalid Filter syntax: BETWEEN";
inline constexpr const char* E_InvalidFilterIn = "Invalid Filter syntax: IN()";
inline constexpr const char* E_UnsupportedFilterClause = "Unsupported Filter clause: ";
inline constexpr const char* E_UnsupportedFilterOperation = "Unsupported Filter operation";
// Like E_UnsupportedFilterClause, ends in a colon and a blank for the operation text that follows.
inline constexpr const char* E_UnsupportedFilterInMemOperation = "Unsupported FilterInMem operation: ";
// Schema cache
inline constexpr const char* E_InvalidColumnCount = "Invalid column count";
inline constexpr const char* E_InvalidParamCount = "Invalid param count";
inline constexpr const char* E_UnsupportedDataType = "Unsupported data type";
inline constexpr const char* E_UnsupportedSchemaDatatype = "Unsupported datatype in schema cache code";
// The 2048 is literal wording in the message, not a placeholder.
inline constexpr const char* E_SchemaColumnTooLong = "Schema column longer than 2048 bytes";
inline constexpr const char* E_SchemaCacheFolder = "Cannot create schema cache folder: ";
// The path of the folder or file is appended after the colon and blank.
inline constexpr const char* E_SchemaCacheFile = "Cannot write schema cache file: ";
inline constexpr const char* E_InvalidIdentifier = "Invalid identifier: %s";
inline constexpr const char* E_InvalidSQLPosDataIndex = "Invalid SQL PosData index";
inline constexpr const char* E_NotYetSupported = "Not yet supported";
inline constexpr const char* E_NotSupported = "Not supported";
inline constexpr const char* E_AssertionFailure = "Assertion failure";
// One %s: the definition string itself.
inline constexpr const char* E_InvalidXSQLVARDef = "Invalid XSQLVAR Def string: %s";

// Conversions
inline constexpr const char* E_SmallintOverflow = "Smallint overflow";
// Overflow texts by width: 16-bit smallint, 32-bit integer and 64-bit Int64, with no value
// attached.
inline constexpr const char* E_IntegerOverflow = "Integer overflow";
inline constexpr const char* E_Int64Overflow = "Int64 overflow";
// Names the function HexTextToBinary inside the text, so renaming that function means editing this
// text.
inline constexpr const char* E_InvalidHexText = "Invalid text in HexTextToBinary";
// StrToCurr's header quotes its failure as this text followed by " :" and the input, so that
// separator and the input come from the raising code, not from this constant.
inline constexpr const char* E_InvalidNumericFormat = "Invalid numeric format";
inline constexpr const char* E_InvalidLongword = "Invalid longword";

// Buffered dataset and its positioning cursors
inline constexpr const char* E_InvalidBindingParam = "Invalid binding param: ";
// These two end in a colon and a blank for the param text; E_IncompatibleBindingParams and
// E_InsufficientBindingParams take nothing.
inline constexpr const char* E_InvalidBindingParamSequence = "Invalid binding param sequence: ";
inline constexpr const char* E_IncompatibleBindingParams = "Incompatible binding params";
inline constexpr const char* E_InsufficientBindingParams = "Insufficient binding params";
inline constexpr const char* E_ProblemInBindingCursor = "Problem in BindingCursor: Check KeyLinks property";
inline constexpr const char* E_UnexpectedOrderByProblem = "Unexpected ORDER BY problem";
inline constexpr const char* E_InvalidVariantArray = "Invalid variant array structure";
inline constexpr const char* E_UnassignedLocateParam = "Unassigned parameter in LocateCursor.";
inline constexpr const char* E_InvalidBufferLength = "Invalid buffer length";
inline constexpr const char* E_InvalidRefineValue = "Invalid refine value";
inline constexpr const char* E_UnableToPrepareInternalCursor = "Unable to prepare InternalCursor.";

// Client library file names, in the order the library search names them.
inline constexpr const char* ZUR_IBGDS = "libgds.so";
// Bare file names with no directory part: handed to dlopen as they stand, such a name is looked up
// on the loader's search path.
inline constexpr const char* ZUR_IBTOGO = "libibtogo.so";
inline constexpr const char* ZUR_FBCLIENT_DLL = "libfbclient.so.2";
inline constexpr const char* ZUR_FBEMBED_DLL = "libfbembed.so";

// Colours as 0x00BBGGRR.
using TColor = std::uint32_t;
// Red goes to the low byte, green to the next, blue to the third, and the top byte stays 0:
// RGBColor(0x12, 0x34, 0x56) gives 0x00563412.
constexpr TColor RGBColor(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // Each channel is cast to TColor before shifting, so the shifts run in unsigned 32 bits and a
  // byte shifted by 16 still fits.
  return static_cast<TColor>(r) | static_cast<TColor>(g) << 8 | static_cast<TColor>(b) << 16;
}

// Default state colours of a session.
inline constexpr TColor DefaultEditingColor = RGBColor(255, 255, 170);
// 0x00C0FFC0: red and blue 192, green 255, beside the editing colour's 0x00AAFFFF.
inline constexpr TColor DefaultInsertingColor = RGBColor(192, 255, 192);
// 0x00C8C8FF: red 255, green and blue 200.
inline constexpr TColor DefaultDeletingColor = RGBColor(255, 200, 200);
// 0x00F0F0C8: red 200, green and blue 240.
inline constexpr TColor DefaultSearchingColor = RGBColor(200, 240, 240);
// 0x00C0C0C0, all three channels 192.
inline constexpr TColor DefaultReadOnlyColor = RGBColor(192, 192, 192);
// 0x00FF0000: in this byte order, pure blue sits in the third byte.
inline constexpr TColor DefaultSelectedColor = RGBColor(0, 0, 255);
// 0: all channels zero.
inline constexpr TColor DefaultInvalidColor = RGBColor(0, 0, 0);
// 0x00808080, all three channels 128.
inline constexpr TColor DefaultPreparedColor = RGBColor(128, 128, 128);
// 0x00FFFFFF, all three channels 255.
inline constexpr TColor DefaultBrowsingColor = RGBColor(255, 255, 255);

}  // namespace lumbro
