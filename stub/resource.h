// String ids of the launcher's string table (block 7: ids 96 to 111).
// Shared by the resource script and the code; plain defines so that the
// resource compiler reads them too.
#ifndef VESK_STUB_RESOURCE_H_
#define VESK_STUB_RESOURCE_H_

#define IDS_TITLE 103
#define IDS_HOST_REQUIRED 104
#define IDS_HOST_START_FAILED 105

#endif  // VESK_STUB_RESOURCE_H_
