#include "ui/MenuPointer.h"

#include "efi/Globals.h"
#include "efi/Owners.h"
#include "efi/protocols/AbsolutePointer.h"

// The bound on the spans scaled below, so that a span times a screen size
// stays within 64 bits.
#define POINTER_SPAN_LIMIT 0x100000000ULL

MenuPointer FindMenuPointer() {
  MenuPointer Pointer = {nullptr, FALSE};
  EFI_ABSOLUTE_POINTER_PROTOCOL *Found = nullptr;
  if (!EFI_ERROR(LocateProtocolOf(&Found)) && Found != nullptr && Found->WaitForInput != nullptr && Found->Mode != nullptr &&
      Found->GetState != nullptr) {
    Pointer.Protocol = Found;
  }
  return Pointer;
}

// Where Current lies between Min and Max, on an axis of Size units; FALSE
// outside the range or when the axis has none.
static BOOLEAN ScaleAxis(UINT64 Current, UINT64 Min, UINT64 Max, UINT64 Size, UINT64 *Out) {
  if (Max <= Min || Current < Min || Current > Max || Size == 0) {
    return FALSE;
  }
  UINT64 Offset = Current - Min;
  UINT64 Span = Max - Min;
  while (Span >= POINTER_SPAN_LIMIT) {
    Span >>= 1;
    Offset >>= 1;
  }
  *Out = Offset * Size / (Span + 1);
  return TRUE;
}

BOOLEAN ReadTap(const UiScreen *Screen, MenuPointer *Pointer, UINT64 *X, UINT64 *Y) {
  if (Pointer->Protocol == nullptr) {
    return FALSE;
  }
  EFI_ABSOLUTE_POINTER_STATE State;
  if (EFI_ERROR(Pointer->Protocol->GetState(Pointer->Protocol, &State))) {
    return FALSE;
  }
  const BOOLEAN WasDown = Pointer->Down;
  Pointer->Down = (State.ActiveButtons & EFI_ABSP_TouchActive) != 0;
  if (WasDown || !Pointer->Down) {
    return FALSE;
  }
  const BOOLEAN Text = Screen->Mode == UI_TEXT;
  const EFI_ABSOLUTE_POINTER_MODE *Mode = Pointer->Protocol->Mode;
  return ScaleAxis(State.CurrentX, Mode->AbsoluteMinX, Mode->AbsoluteMaxX, Text ? Screen->TextColumns : Screen->Width, X) &&
         ScaleAxis(State.CurrentY, Mode->AbsoluteMinY, Mode->AbsoluteMaxY, Text ? Screen->TextRows : Screen->Height, Y);
}

VOID FlushTaps(MenuPointer *Pointer) {
  if (Pointer->Protocol == nullptr) {
    return;
  }
  EFI_ABSOLUTE_POINTER_STATE State;
  while (!EFI_ERROR(Pointer->Protocol->GetState(Pointer->Protocol, &State))) {
    Pointer->Down = (State.ActiveButtons & EFI_ABSP_TouchActive) != 0;
  }
}
