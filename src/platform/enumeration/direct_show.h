// Device-enumeration and camera-control part of the stand-in platform: the
// system device enumerator, monikers with property bags, and the two
// camera-control interfaces a video capture source answers to.
#pragma once

#include "platform/com/com.h"

// The second argument tells ids of one family apart: classes use 1 and 2 here, interfaces 1 to 6
// in the next family. A new id needs an unused index.
constexpr CLSID CLSID_SystemDeviceEnum = StandInGuid(0x44530001, 1);
constexpr CLSID CLSID_VideoInputDeviceCategory = StandInGuid(0x44530001, 2);

struct IErrorLog;
struct IBindCtx;

struct IPropertyBag : IUnknown {
  // The variant goes both ways: on entry its type says what the caller wants, VT_EMPTY leaving it
  // open, and on success it holds a text the caller frees.
  virtual HRESULT STDMETHODCALLTYPE Read(LPCOLESTR propertyName, VARIANT* value,
                                         IErrorLog* errorLog) = 0;
};
constexpr IID IID_IPropertyBag = StandInGuid(0x44530002, 1);

struct IMoniker : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* bindContext, IMoniker* left,
                                                  REFIID riid, void** ppv) = 0;
};
constexpr IID IID_IMoniker = StandInGuid(0x44530002, 2);

struct IEnumMoniker : IUnknown {
  // Advances a cursor by the number handed out; S_FALSE means fewer than count came. Each moniker
  // carries a reference the caller releases.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
};
constexpr IID IID_IEnumMoniker = StandInGuid(0x44530002, 3);

struct ICreateDevEnum : IUnknown {
  // S_FALSE with a null enumerator when the category is empty.
  virtual HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID category,
                                                          IEnumMoniker** enumerator,
                                                          DWORD flags) = 0;
};
constexpr IID IID_ICreateDevEnum = StandInGuid(0x44530002, 4);

// Property numbers of the image controls.
enum VideoProcAmpProperty : long {
  // These match the property column of kControlTable, where ids 0 to 13 use their own id: gain is
  // row 9 and property 9.
  VideoProcAmp_Brightness = 0,
  VideoProcAmp_Contrast = 1,
  VideoProcAmp_Hue = 2,
  VideoProcAmp_Saturation = 3,
  VideoProcAmp_Sharpness = 4,
  VideoProcAmp_Gamma = 5,
  VideoProcAmp_ColorEnable = 6,
  VideoProcAmp_WhiteBalance = 7,
  VideoProcAmp_BacklightCompensation = 8,
  VideoProcAmp_Gain = 9,
  VideoProcAmp_DigitalMultiplier = 10,
  VideoProcAmp_DigitalMultiplierLimit = 11,
  VideoProcAmp_WhiteBalanceComponent = 12,
  VideoProcAmp_PowerLineFrequency = 13,
};
// Property numbers of the camera controls.
enum CameraControlProperty : long {
  // Numbered from 0 again, so a property number means nothing without its interface: 4 is exposure
  // here but sharpness among the image controls. In kControlTable the id is 14 higher, focus being
  // property 6 and row 20.
  CameraControl_Pan = 0,
  CameraControl_Tilt = 1,
  CameraControl_Roll = 2,
  CameraControl_Zoom = 3,
  CameraControl_Exposure = 4,
  CameraControl_Iris = 5,
  CameraControl_Focus = 6,
};
// Mode flags shared by both interfaces.
constexpr long VideoProcAmp_Flags_Auto = 0x1;
// Separate bits, so a capsFlags of 3 says that a control offers both modes.
constexpr long VideoProcAmp_Flags_Manual = 0x2;
constexpr long CameraControl_Flags_Auto = 0x1;
constexpr long CameraControl_Flags_Manual = 0x2;

struct IAMVideoProcAmp : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetRange(long property, long* min, long* max,
                                             long* steppingDelta, long* defaultValue,
                                             long* capsFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Set(long property, long value, long flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Get(long property, long* value, long* flags) = 0;
};
constexpr IID IID_IAMVideoProcAmp = StandInGuid(0x44530002, 5);

// Same signatures as IAMVideoProcAmp but an unrelated type with its own id; a pointer to one
// cannot stand in for the other.
struct IAMCameraControl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetRange(long property, long* min, long* max,
                                             long* steppingDelta, long* defaultValue,
                                             long* capsFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Set(long property, long value, long flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Get(long property, long* value, long* flags) = 0;
};
constexpr IID IID_IAMCameraControl = StandInGuid(0x44530002, 6);
