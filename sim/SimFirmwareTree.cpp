#include "sim/SimFirmwareTree.h"

#include "efi/Guids.h"
#include "sim/SimFirmware.h"

SimFirmwareTree::SimFirmwareTree(SimFirmware &Sim, const std::vector<UINT8> &Blob) : Sim_(Sim), Blob_(Blob) {
  // An empty blob still needs an address of its own.
  if (Blob_.empty()) {
    Blob_.reserve(1);
  }
  Sim_.ConfigTables().Set(gFdtTableGuid, Blob_.data());
}

SimFirmwareTree::~SimFirmwareTree() {
  if (Sim_.ConfigTables().Find(gFdtTableGuid) == Blob_.data()) {
    Sim_.ConfigTables().Set(gFdtTableGuid, nullptr);
  }
}
