// Hook through which a program can give columns an edit-mask processor.
// Nothing in Lumbro sets it; the column layer uses a mask processor only
// when the hook is set.
#pragma once

namespace lumbro {

class TIB_Column;
class TIB_MaskProcessor;

using TIB_CreateMaskProcessorFunc = TIB_MaskProcessor* (*)(TIB_Column* column);

inline TIB_CreateMaskProcessorFunc IB_CreateMaskProcessor = nullptr;

}  // namespace lumbro
