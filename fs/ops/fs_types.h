#pragma once

// The sizes and shared-pointer types of the file-system-operations interface. Every object that
// an operations object hands out, and the operations object itself, is held through one of these
// pointers and never deleted directly.

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>

#include "io/devices/io_async_task.h"
#include "posix/async/multi_file_async_reader.h"

namespace fslib {

// A byte count or an offset within a file.
using stream_size_t = uint64_t;
// A position within a file.
using stream_pos_t = uint64_t;

class fs_operations_t;
class file_rstream_t;
class file_wstream_t;
class file_item_t;
class backup_media_t;
class IFileAsyncReadHandle;
class IFileEnum;
class IFsOperationsFactory;

using fs_operations_ptr_t = boost::shared_ptr<fs_operations_t>;
using file_rstream_ptr_t = boost::shared_ptr<file_rstream_t>;
using file_wstream_ptr_t = boost::shared_ptr<file_wstream_t>;
using file_item_ptr_t = boost::shared_ptr<file_item_t>;
using backup_media_ptr_t = boost::shared_ptr<backup_media_t>;
using file_async_read_handle_ptr_t = boost::shared_ptr<IFileAsyncReadHandle>;
using file_enum_ptr_t = boost::shared_ptr<IFileEnum>;
using fs_operations_factory_ptr_t = boost::shared_ptr<IFsOperationsFactory>;

// The caller's asynchronous-read context, passed to the asynchronous opens.
using async_read_ctx_ptr_t = std::shared_ptr<io::async::CMultiFileAsyncReader>;
// The completion task of one asynchronous read.
using async_read_task_ptr_t = boost::shared_ptr<io::io_async_task_t>;

}  // namespace fslib
