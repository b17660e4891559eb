#pragma once

// The few settings that tell the two VST builds of these sources apart: the
// instrument "Sorvelin Mk7" and the effect "Sorvelin Mk7 Efx", which hosts
// list as an effect so that it can sit in an effect slot and take the
// track's audio on its two inputs. The build compiles the VST sources once
// per plug-in with SORVELIN_VST_EFFECT set to 0 or 1 (VSTSpecific/
// CMakeLists.txt); nothing switches at run time. Everything else (engine,
// parameters, MIDI, patch library and data folder, state, panel) is shared.
//
// Only sources compiled per plug-in may include this header: a library
// built once and linked into both would carry one build's answers into the
// other.

#ifndef SORVELIN_VST_EFFECT
#error "SORVELIN_VST_EFFECT must be defined by the build (0 instrument, 1 effect)"
#endif

namespace vst_build {

inline constexpr bool kIsEffect = SORVELIN_VST_EFFECT != 0;

#if SORVELIN_VST_EFFECT
// Hosts take a plug-in without the synth flag for an effect.
inline constexpr bool kIsSynth = false;
// Set by the processor; the editor-owning subclass overwrites it with the
// identifier hosts see.
inline constexpr char kProcessorUniqueID[] = "QE77";
inline constexpr char kHostUniqueID[] = "QEuI";
inline constexpr char kEffectName[] = "Sorvelin Mk7 Efx";
inline constexpr char kProductString[] = "Sorvelin Mk7 Efx v1.3";
// The native view, its factory and the nib the factory loads; the nib and
// the panel images live in this plug-in's own resources folder.
inline constexpr char kViewClassName[] = "Sorvelin_CocoaUIViewVSTEfx";
inline constexpr char kViewFactoryClassName[] = "Sorvelin_CocoaUIViewVSTEfxFactory";
inline constexpr char kViewNibName[] = "Sorvelin_CocoaUIViewVSTEfx";
inline constexpr char kBundleIdentifier[] = "com.nimbrel.SorvelinMk7Efx";
// A new instance opens on the first patch of this factory category, which
// works on the audio inputs: the library's current patch is an instrument
// sound that leaves an inserted effect silent.
inline constexpr char kStartupCategory[] = "Audio Input";
#define SORVELIN_VST_VIEW_CLASS Sorvelin_CocoaUIViewVSTEfx
#define SORVELIN_VST_VIEW_FACTORY_CLASS Sorvelin_CocoaUIViewVSTEfxFactory
#else
inline constexpr bool kIsSynth = true;
inline constexpr char kProcessorUniqueID[] = "QZ77";
inline constexpr char kHostUniqueID[] = "QZuI";
inline constexpr char kEffectName[] = "Sorvelin Mk7";
inline constexpr char kProductString[] = "Sorvelin Mk7 v1.3";
inline constexpr char kViewClassName[] = "Sorvelin_CocoaUIViewVST";
inline constexpr char kViewFactoryClassName[] = "Sorvelin_CocoaUIViewVSTFactory";
inline constexpr char kViewNibName[] = "Sorvelin_CocoaUIViewVST";
inline constexpr char kBundleIdentifier[] = "com.nimbrel.SorvelinMk7";
// Empty: the library's current patch.
inline constexpr char kStartupCategory[] = "";
#define SORVELIN_VST_VIEW_CLASS Sorvelin_CocoaUIViewVST
#define SORVELIN_VST_VIEW_FACTORY_CLASS Sorvelin_CocoaUIViewVSTFactory
#endif

inline constexpr char kVendorString[] = "Nimbrel, Inc.";

}  // namespace vst_build
