// The host module `_upload`: read, save and discard an uploaded file of
// the request in flight, by its upload id.
#pragma once

namespace tessaran {

class Vm;

void register_upload_module(Vm& vm);

}  // namespace tessaran
