// TIB_BlobStream: reading and writing the contents of a blob (or a text
// column taking blob contents) through the row's blob nodes.
//
// A stream lives for one read or one write of a column and never outlives
// the column's row. Opening it for writing starts from an empty value. A
// write stream completes the column's modification in Finish(), which the
// owner calls when it is done; Finish may raise ("Unsupported blob
// length" after restoring the column's previous value). The destructor
// finishes a stream that was not finished, swallowing any error: it never
// raises.
#pragma once

#include <cstdint>

#include "db/client/IB_Node.h"

namespace lumbro {

class TIB_Column;
class TIB_Row;

enum TIB_BlobStreamMode : int { bsmRead = 0, bsmWrite = 1, bsmReadWrite = 2, bsmReadOld = 3 };
enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TIB_BlobStream {
 public:
  TIB_BlobStream(TIB_Column& Column, TIB_BlobStreamMode Mode);
  // A stream on the row's column with the field number FieldNo; raises
  // EIB_Error "Undefined Column" when the row has no such column.
  TIB_BlobStream(TIB_Row& Row, TIB_BlobStreamMode Mode, int FieldNo);
  ~TIB_BlobStream();
  TIB_BlobStream(const TIB_BlobStream&) = delete;
  TIB_BlobStream& operator=(const TIB_BlobStream&) = delete;

  // Copies up to Count bytes from the position; returns the bytes copied.
  int32_t Read(void* Buffer, int32_t Count);
  // Only in bsmWrite and bsmReadWrite (else 0 bytes).
  int32_t Write(const void* Buffer, int32_t Count);
  // The new position, kept within 0 .. Size().
  int32_t Seek(int32_t Offset, TSeekOrigin Origin);
  int32_t Size() const { return FBlobNode && FBlobNode->BlobSize > 0 ? FBlobNode->BlobSize : 0; }
  int32_t Position() const { return FPosition; }
  bool Modified() const { return FModified; }
  void SetModified();
  // Completes a write: a CHAR or VARCHAR target takes the contents.
  void Finish();
  TIB_BlobNode* BlobNode() const { return FBlobNode; }

 private:
  void Initialize();
  TIB_BlobNode* GetNewBlobNode(bool Load, const char* IdSource);
  int32_t SegmentLength() const;

  TIB_Row& FRow;
  TIB_Column& FColumn;
  TIB_BlobStreamMode FMode;
  TIB_BlobNode** FPBlobHead;
  TIB_BlobNode* FBlobNode = nullptr;
  int32_t FPosition = 0;
  bool FModified = false;
  bool FFinished = false;
};

}  // namespace lumbro
