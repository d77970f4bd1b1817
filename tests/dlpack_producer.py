"""A minimal DLPack producer that reports whatever it is told (a device, a
shape, strides), for checking that the module refuses what it cannot read
instead of reading memory it was not given."""

import ctypes

import numpy as np


class DLDevice(ctypes.Structure):
    _fields_ = [("device_type", ctypes.c_int32), ("device_id", ctypes.c_int32)]


class DLDataType(ctypes.Structure):
    _fields_ = [("code", ctypes.c_uint8), ("bits", ctypes.c_uint8), ("lanes", ctypes.c_uint16)]


class DLTensor(ctypes.Structure):
    _fields_ = [
        ("data", ctypes.c_void_p),
        ("device", DLDevice),
        ("ndim", ctypes.c_int32),
        ("dtype", DLDataType),
        ("shape", ctypes.POINTER(ctypes.c_int64)),
        ("strides", ctypes.POINTER(ctypes.c_int64)),
        ("byte_offset", ctypes.c_uint64),
    ]


class DLManagedTensor(ctypes.Structure):
    _fields_ = [
        ("dl_tensor", DLTensor),
        ("manager_ctx", ctypes.c_void_p),
        ("deleter", ctypes.c_void_p),
    ]


_capsule_new = ctypes.pythonapi.PyCapsule_New
_capsule_new.restype = ctypes.py_object
_capsule_new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]

KDL_CPU, KDL_CUDA = 1, 2


class DLPackArray:
    """Exports the float64 values 0 .. 5 as an array of `shape` and `strides`
    (in elements) on device `device_type` (1: the host). The data pointer is
    real host memory, so a consumer that ignores the device reads the values
    instead of crashing, and the test can tell. `raises`, if given, is raised
    by __dlpack__ instead."""

    def __init__(self, device_type=KDL_CPU, shape=(2, 3), strides=(3, 1), raises=None):
        self.host = np.arange(6, dtype=np.float64)
        self.device_type = device_type
        self.raises = raises
        self._shape = (ctypes.c_int64 * 2)(*shape)
        self._strides = (ctypes.c_int64 * 2)(*strides)
        self._managed = []

    def __dlpack_device__(self):
        return (self.device_type, 0)

    def __dlpack__(self, stream=None, max_version=None, dl_device=None, copy=None):
        if self.raises is not None:
            raise self.raises
        m = DLManagedTensor()
        m.dl_tensor.data = self.host.ctypes.data
        m.dl_tensor.device = DLDevice(self.device_type, 0)
        m.dl_tensor.ndim = 2
        m.dl_tensor.dtype = DLDataType(2, 64, 1)  # float64
        m.dl_tensor.shape = self._shape
        m.dl_tensor.strides = self._strides
        m.dl_tensor.byte_offset = 0
        m.manager_ctx = None
        m.deleter = None
        self._managed.append(m)  # kept alive as long as this object
        return _capsule_new(ctypes.addressof(m), b"dltensor", None)


class MaxVersionRequired(DLPackArray):
    """A producer whose __dlpack__ takes max_version as a required keyword,
    as a producer of DLPack 1.0 alone may: the call without it raises
    TypeError. Records the max_version of every call it accepts."""

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.max_versions = []

    def __dlpack__(self, *, max_version, stream=None, dl_device=None, copy=None):
        self.max_versions.append(tuple(max_version))
        return super().__dlpack__(stream=stream, max_version=max_version, dl_device=dl_device, copy=copy)
