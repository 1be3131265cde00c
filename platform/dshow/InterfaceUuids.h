// Published identifiers of interfaces that the platform declares but does not implement,
// so that programs can name them and ask objects for them (the design-time filter dialog
// lists every interface of its table that a filter or pin answers). The interfaces the
// platform implements have their identifiers with their declarations (IidOf<I>()).
#pragma once

#include "com/Guid.h"

// Graph building, filters and pins.
inline constexpr GUID IID_IOverlayNotify = MakeGuid("{56A868A0-0AD4-11CE-B03A-0020AF0BA770}");
// The two sides of overlay display: a renderer's input pin offers IOverlay, and the upstream side
// offers IOverlayNotify to be called back. Their identifiers differ in one digit (A1 here, A0
// above), so a swap still compiles and asks for the wrong side.
inline constexpr GUID IID_IOverlay = MakeGuid("{56A868A1-0AD4-11CE-B03A-0020AF0BA770}");
// Belongs to the 56A868xx block, whose members differ only in the last two digits of the first
// group. The block is spread over the list: A0, A1, A7, AC, AD and BF in this section, B7 to BD
// under automation, FE and FF under network playback. Check a value against all three places
// before adding another.
inline constexpr GUID IID_IFileAsyncIO = MakeGuid("{56A868A7-0AD4-11CE-B03A-0020AF0BA770}");
// ICaptureGraphBuilder2 does not derive from this interface and has its own identifier, so an
// object that answers the second version does not answer this one by inheritance.
inline constexpr GUID IID_ICaptureGraphBuilder = MakeGuid("{BF87B6E0-8C27-11D0-B3F0-00AA003761C5}");
inline constexpr GUID IID_IStreamBuilder = MakeGuid("{56A868BF-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr GUID IID_IResourceConsumer = MakeGuid("{56A868AD-0AD4-11CE-B03A-0020AF0BA770}");
// The graph offers the manager, and filters that compete for a device offer IResourceConsumer so
// that it can call them back. The manager has the lower number (AC against AD) although it is
// listed second.
inline constexpr GUID IID_IResourceManager = MakeGuid("{56A868AC-0AD4-11CE-B03A-0020AF0BA770}");
// Offered by pins, since each stream can be started and stopped at its own time; asking the filter
// object for it asks the wrong object.
inline constexpr GUID IID_IAMStreamControl = MakeGuid("{36B73881-C2C8-11CF-8B46-00805F6CEF60}");
inline constexpr GUID IID_IConfigInterleaving = MakeGuid("{BEE3D220-157B-11D0-BD23-00A0C911CE86}");
inline constexpr GUID IID_IConfigAviMux = MakeGuid("{5ACD6AA0-F482-11CE-8B67-00AA00A3F1A6}");
// Six constants in this section differ only in the last two digits of the first group: 43 here,
// then 50, 60, 70, 80 and, further down at IID_IAMAnalogVideoEncoder, B0. When one is edited,
// compare it with the other five, because a slip of one digit can name a sibling.
inline constexpr GUID IID_IAMVideoCompression = MakeGuid("{C6E13343-30AC-11D0-A18C-00A0C9118956}");
// A capture filter can offer this on its input pins as well as on itself: the pin's copy governs
// one input, the filter's the overall mix. Which object is asked therefore matters.
inline constexpr GUID IID_IAMAudioInputMixer = MakeGuid("{54C39221-8380-11D0-B3F0-00AA003761C5}");
inline constexpr GUID IID_IAMAnalogVideoDecoder = MakeGuid("{C6E13350-30AC-11D0-A18C-00A0C9118956}");
inline constexpr GUID IID_IAMVideoProcAmp = MakeGuid("{C6E13360-30AC-11D0-A18C-00A0C9118956}");
// Concerns the camera itself, such as zoom and focus, while IAMVideoProcAmp above concerns the
// picture, such as brightness. A device may offer one without the other, so ask for each
// separately.
inline constexpr GUID IID_IAMCameraControl = MakeGuid("{C6E13370-30AC-11D0-A18C-00A0C9118956}");
inline constexpr GUID IID_IAMCrossbar = MakeGuid("{C6E13380-30AC-11D0-A18C-00A0C9118956}");
// Base interface of IAMTVTuner and IBPCSatelliteTuner below. QueryInterface compares whole
// identifiers and knows nothing of C++ inheritance, so a TV tuner is found under this identifier
// only if its object also answers it.
inline constexpr GUID IID_IAMTuner = MakeGuid("{211A8761-03AC-11D1-8D13-00AA00BD8339}");
// The client implements this one to hear of tuner events, and hands it to the tuner. It is one
// below IID_IAMTuner (60 against 61), which is the tuner's own side.
inline constexpr GUID IID_IAMTunerNotification = MakeGuid("{211A8760-03AC-11D1-8D13-00AA00BD8339}");
inline constexpr GUID IID_IAMTVTuner = MakeGuid("{211A8766-03AC-11D1-8D13-00AA00BD8339}");
inline constexpr GUID IID_IBPCSatelliteTuner = MakeGuid("{211A8765-03AC-11D1-8D13-00AA00BD8339}");
inline constexpr GUID IID_IAMTVAudio = MakeGuid("{83EC1C30-23D1-11D1-99E6-00A0C9560266}");
// The callback side of IAMTVAudio, implemented by the client. The values are not consecutive: 30
// for the interface, 33 for the notification.
inline constexpr GUID IID_IAMTVAudioNotification = MakeGuid("{83EC1C33-23D1-11D1-99E6-00A0C9560266}");
inline constexpr GUID IID_IAMAnalogVideoEncoder = MakeGuid("{C6E133B0-30AC-11D0-A18C-00A0C9118956}");
inline constexpr GUID IID_IMediaPropertyBag = MakeGuid("{6025A880-C0D5-11D0-BD4E-00A0C911CE86}");
// Answered by the object that loads or saves its media properties; IMediaPropertyBag above is the
// container passed to it.
inline constexpr GUID IID_IPersistMediaPropertyBag = MakeGuid("{5738E040-B67F-11D0-BD4D-00A0C911CE86}");
inline constexpr GUID IID_IAMPhysicalPinInfo = MakeGuid("{F938C991-3029-11CF-8C44-00AA006B6814}");
inline constexpr GUID IID_IAMExtDevice = MakeGuid("{B5730A90-1A2C-11CF-8C23-00AA006B6814}");
inline constexpr GUID IID_IAMExtTransport = MakeGuid("{A03CD5F0-3045-11CF-8C44-00AA006B6814}");
inline constexpr GUID IID_IAMTimecodeReader = MakeGuid("{9B496CE1-811B-11CF-8C77-00AA006B6814}");
// The three timecode identifiers run generator 0, reader 1, display 2 in the last digit of the
// first group, but the list puts the reader first. Do not derive a value from its position here.
inline constexpr GUID IID_IAMTimecodeGenerator = MakeGuid("{9B496CE0-811B-11CF-8C77-00AA006B6814}");
inline constexpr GUID IID_IAMTimecodeDisplay = MakeGuid("{9B496CE2-811B-11CF-8C77-00AA006B6814}");
inline constexpr GUID IID_IAMDevMemoryAllocator = MakeGuid("{C6545BF0-E76B-11D0-BD52-00A0C911CE86}");
inline constexpr GUID IID_IAMDevMemoryControl = MakeGuid("{C6545BF1-E76B-11D0-BD52-00A0C911CE86}");
inline constexpr GUID IID_IAMStreamSelect = MakeGuid("{C1960960-17F5-11D1-ABE1-00A0C905F375}");
inline constexpr GUID IID_IAMovie = MakeGuid("{359ACE10-7688-11CF-8B23-00805F6CEF60}");
inline constexpr GUID IID_IDvdControl = MakeGuid("{A70EFE61-E2A3-11D0-A9BE-00AA0061BE93}");
// IDvdControl and IDvdInfo split commanding a DVD navigator from querying it, with 61 for control
// and 60 for information. Their successors IDvdControl2 and IDvdInfo2 are not derived from them,
// so a caller has to ask for each version by its own identifier.
inline constexpr GUID IID_IDvdInfo = MakeGuid("{A70EFE60-E2A3-11D0-A9BE-00AA0061BE93}");
// Extends IOverlayNotify, yet its value is unrelated to the 56A868A0 of the base. A pin that
// supports both has to answer two separate identifiers.
inline constexpr GUID IID_IOverlayNotify2 = MakeGuid("{680EFA10-D535-11D1-87C8-00A0C9223196}");
inline constexpr GUID IID_IAMVideoControl = MakeGuid("{6A2E0670-28E4-11D0-A18C-00A0C9118956}");
inline constexpr GUID IID_IAMResourceControl = MakeGuid("{8389D2D0-77D7-11D1-ABE6-00A0C905F375}");
inline constexpr GUID IID_IDrawVideoImage = MakeGuid("{48EFB120-AB49-11D2-AED2-00A0C995E8D5}");
// The last group ends in DF, while that of IID_IDrawVideoImage above ends in D5. The near match is
// easily taken for a copy error, but the two values also differ in the groups before it.
inline constexpr GUID IID_IDecimateVideoImage = MakeGuid("{2E5EA3E0-E924-11D2-B6DA-00A0C995E8DF}");
inline constexpr GUID IID_IAMVideoDecimationProperties = MakeGuid("{60D32930-13DA-11D3-9EC6-C4FCAEF5C7BE}");
inline constexpr GUID IID_IAMDeviceRemoval = MakeGuid("{F90A6130-B658-11D2-AE49-0000F8754B99}");
inline constexpr GUID IID_IDVEnc = MakeGuid("{D18E17A0-AACB-11D0-AFB0-00AA00B67A42}");
inline constexpr GUID IID_IIPDVDec = MakeGuid("{B8E8BD60-0BFE-11D0-AF91-00AA00B67A42}");
inline constexpr GUID IID_IDVRGB219 = MakeGuid("{58473A19-2F52-4E66-ABBE-CE7EF1F8E8D1}");
inline constexpr GUID IID_IDVSplitter = MakeGuid("{92A3A302-DA7C-4A1F-BA7E-1802BB5D2D02}");
inline constexpr GUID IID_IAMAudioRendererStats = MakeGuid("{22320CB2-D41A-11D2-BF7C-D7CB9DF0BF93}");
inline constexpr GUID IID_IAMGraphStreams = MakeGuid("{632105FA-072E-11D3-8AF9-00C04FB6BD3D}");
inline constexpr GUID IID_IAMOverlayFX = MakeGuid("{62FAE250-7E65-4460-BFC9-6398B322073C}");
inline constexpr GUID IID_IMpeg2Demultiplexer = MakeGuid("{436EEE9C-264F-4242-90E1-4E330C107512}");
inline constexpr GUID IID_IEnumStreamIdMap = MakeGuid("{945C1566-6202-46FC-96C7-D87F289C6534}");
// Maps stream identifiers to a demultiplexer's output pin, for program streams. The counterpart
// for transport streams, IID_IMPEG2PIDMap, stands in the broadcast section. The spelling also
// varies, IMpeg2 in one name and IMPEG2 in the other, and C++ names are case-sensitive.
inline constexpr GUID IID_IMPEG2StreamIdMap = MakeGuid("{D0E04C47-25B8-4369-925A-362A01D95444}");
inline constexpr GUID IID_IRegisterServiceProvider = MakeGuid("{7B3A2F01-0751-48DD-B556-004785171C54}");
inline constexpr GUID IID_IAMDecoderCaps = MakeGuid("{C0DFF467-D499-4986-972B-E1D9090FA941}");
inline constexpr GUID IID_IFilterChain = MakeGuid("{DCFBDCF6-0DC2-45F5-9AB2-7C330EA09C29}");

// Mixing renderer, first version.
inline constexpr GUID IID_IVMRImagePresenter = MakeGuid("{CE704FE7-E71E-41FB-BAA2-C4403E1182F5}");
inline constexpr GUID IID_IVMRSurfaceAllocator = MakeGuid("{31CE832E-4484-458B-8CCA-F4D7E3DB0B52}");
// The renderer's side of custom allocation: the allocator offers IVMRSurfaceAllocator and reports
// back through this interface. A program that supplies its own allocator implements the former and
// receives the latter.
inline constexpr GUID IID_IVMRSurfaceAllocatorNotify = MakeGuid("{AADA05A8-5A4E-4729-AF0B-CEA27AED51E2}");
// A mixing renderer offers this once it is in windowless mode, which is selected through
// IVMRFilterConfig below. Asking for it before the mode is set fails, so the order of the two
// requests matters.
inline constexpr GUID IID_IVMRWindowlessControl = MakeGuid("{0EB1088C-4DCD-46F0-878F-39DAE86A51B7}");
inline constexpr GUID IID_IVMRMixerControl = MakeGuid("{1C1A17B0-BED0-415D-974B-DC6696131599}");
inline constexpr GUID IID_IVMRMonitorConfig = MakeGuid("{9CF0B1B6-FBAA-4B7F-88CF-CF1F130A0DCE}");
inline constexpr GUID IID_IVMRFilterConfig = MakeGuid("{9E5530C5-7034-48B4-BB46-0B8A6EFC8E36}");
inline constexpr GUID IID_IVMRMixerBitmap = MakeGuid("{1E673275-0257-40AA-AF20-7C608D4A0428}");
// Implemented by the program and handed to the renderer through IVMRFilterConfig, unlike the
// control interfaces around it, which the renderer itself answers.
inline constexpr GUID IID_IVMRImageCompositor = MakeGuid("{7A4FB5AF-479F-4074-BB40-CE6722E43C82}");
inline constexpr GUID IID_IVMRVideoStreamControl = MakeGuid("{058D1F11-2A54-4BEF-BD54-DF706626B727}");
inline constexpr GUID IID_IVMRSurface = MakeGuid("{A9849BBE-9EC8-4263-B764-62730F0D15D0}");
inline constexpr GUID IID_IVPManager = MakeGuid("{AAC18C18-E186-46D2-825D-A1F8DC8E395A}");
inline constexpr GUID IID_IVMRImagePresenterConfig = MakeGuid("{9F3A1C85-8555-49BA-935F-BE5B5B29D178}");
// Derives from IVMRImagePresenterConfig above, but the two values have nothing in common; a
// presenter that supports exclusive mode answers both.
inline constexpr GUID IID_IVMRImagePresenterExclModeConfig = MakeGuid("{E6F7CE40-4673-44F1-8F77-5499D68CB4EA}");

// Multimedia streams.
inline constexpr GUID IID_IMultiMediaStream = MakeGuid("{B502D1BC-9A57-11D0-8FDE-00C04FD9189D}");
inline constexpr GUID IID_IMediaStream = MakeGuid("{B502D1BD-9A57-11D0-8FDE-00C04FD9189D}");
// Container, stream and sample take BC, BD and BE in the last two digits of the first group. These
// are the general interfaces; the DirectShow, DirectDraw and audio variants below extend them
// under identifiers of their own.
inline constexpr GUID IID_IStreamSample = MakeGuid("{B502D1BE-9A57-11D0-8FDE-00C04FD9189D}");
inline constexpr GUID IID_IDirectShowStream = MakeGuid("{7DB01C96-C0C3-11D0-8FF1-00C04FD9189D}");
inline constexpr GUID IID_IAMMultiMediaStream = MakeGuid("{BEBE595C-9A6F-11D0-8FDE-00C04FD9189D}");
// The BEBE595x values follow the same order as the B502D1Bx ones: 5C for the container, 5D for the
// stream, 5E for the filter. The second group differs too, 9A6F here against 9A57 there, so
// changing the first group alone does not turn one into the other.
inline constexpr GUID IID_IAMMediaStream = MakeGuid("{BEBE595D-9A6F-11D0-8FDE-00C04FD9189D}");
inline constexpr GUID IID_IMediaStreamFilter = MakeGuid("{BEBE595E-9A6F-11D0-8FDE-00C04FD9189D}");
inline constexpr GUID IID_IDirectDrawMediaSampleAllocator = MakeGuid("{AB6B4AFC-F6E4-11D0-900D-00C04FD9189D}");
inline constexpr GUID IID_IDirectDrawMediaSample = MakeGuid("{AB6B4AFE-F6E4-11D0-900D-00C04FD9189D}");
inline constexpr GUID IID_IAMMediaTypeStream = MakeGuid("{AB6B4AFA-F6E4-11D0-900D-00C04FD9189D}");
// The AB6B4AFx block runs FA for the media type stream, FB for its sample, FC for the DirectDraw
// allocator and FE for the DirectDraw sample. The list puts FC and FE first.
inline constexpr GUID IID_IAMMediaTypeSample = MakeGuid("{AB6B4AFB-F6E4-11D0-900D-00C04FD9189D}");
inline constexpr GUID IID_IDirectDrawMediaStream = MakeGuid("{F4104FCE-9A70-11D0-8FDE-00C04FD9189D}");
inline constexpr GUID IID_IDirectDrawStreamSample = MakeGuid("{F4104FCF-9A70-11D0-8FDE-00C04FD9189D}");
inline constexpr GUID IID_IAudioMediaStream = MakeGuid("{F7537560-A3BE-11D0-8212-00C04FC32C45}");
inline constexpr GUID IID_IAudioStreamSample = MakeGuid("{345FEE00-ABA5-11D0-8212-00C04FC32C45}");
inline constexpr GUID IID_IMemoryData = MakeGuid("{327FC560-AF60-11D0-8212-00C04FC32C45}");
// Extends IMemoryData above with the wave format of the buffer, under an unrelated first group, so
// the base has to be asked for by its own identifier.
inline constexpr GUID IID_IAudioData = MakeGuid("{54C719C0-AF60-11D0-8212-00C04FC32C45}");

// Automation.
inline constexpr GUID IID_IAMCollection = MakeGuid("{56A868B9-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr GUID IID_IDeferredCommand = MakeGuid("{56A868B8-0AD4-11CE-B03A-0020AF0BA770}");
// Queues a call for a later time and hands back an IDeferredCommand, the interface above, through
// which the pending call can be postponed or cancelled.
inline constexpr GUID IID_IQueueCommand = MakeGuid("{56A868B7-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr GUID IID_IFilterInfo = MakeGuid("{56A868BA-0AD4-11CE-B03A-0020AF0BA770}");
// Describes a registered filter that can be added to a graph, whereas IFilterInfo above describes
// one already in it. The values are neighbours, BB and BA.
inline constexpr GUID IID_IRegFilterInfo = MakeGuid("{56A868BB-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr GUID IID_IMediaTypeInfo = MakeGuid("{56A868BC-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr GUID IID_IPinInfo = MakeGuid("{56A868BD-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr GUID IID_IAMStats = MakeGuid("{BC9BCF80-DCD2-11D2-ABF6-00A0C905F375}");

// Network playback.
inline constexpr GUID IID_IAMNetShowConfig = MakeGuid("{FA2AA8F1-8B62-11D0-A520-000000000000}");
inline constexpr GUID IID_IAMChannelInfo = MakeGuid("{FA2AA8F2-8B62-11D0-A520-000000000000}");
inline constexpr GUID IID_IAMNetworkStatus = MakeGuid("{FA2AA8F3-8B62-11D0-A520-000000000000}");
// The FA2AA8Fx values are not in numeric order here: F9 stands between F3 and F5. The last digit
// is the one to compare when looking for an entry.
inline constexpr GUID IID_IAMExtendedSeeking = MakeGuid("{FA2AA8F9-8B62-11D0-A520-000000000000}");
inline constexpr GUID IID_IAMNetShowExProps = MakeGuid("{FA2AA8F5-8B62-11D0-A520-000000000000}");
inline constexpr GUID IID_IAMExtendedErrorInfo = MakeGuid("{FA2AA8F6-8B62-11D0-A520-000000000000}");
inline constexpr GUID IID_IAMMediaContent = MakeGuid("{FA2AA8EF-8B62-11D0-A520-000000000000}");
inline constexpr GUID IID_IAMMediaContent2 = MakeGuid("{CE8F78C1-74D9-11D2-B09D-00A0C9A81117}");
inline constexpr GUID IID_IAMNetShowPreroll = MakeGuid("{AAE7E4E2-6388-11D1-8D93-006097C9A2B2}");
inline constexpr GUID IID_IDShowPlugin = MakeGuid("{4746B7C8-700E-11D1-BECC-00C04FB6E937}");
inline constexpr GUID IID_IAMPlayListItem = MakeGuid("{56A868FF-0AD4-11CE-B03A-0020AF0BA770}");
// The list is FE and the item FF, though the item is declared first. A client asks a source for
// the list and obtains the items from it.
inline constexpr GUID IID_IAMPlayList = MakeGuid("{56A868FE-0AD4-11CE-B03A-0020AF0BA770}");
inline constexpr GUID IID_ISpecifyParticularPages = MakeGuid("{4C437B91-6E9E-11D1-A704-006097C4E476}");
inline constexpr GUID IID_IAMRebuild = MakeGuid("{02EF04DD-7580-11D1-BECE-00C04FB6E937}");

// Line 21, kernel streaming and hardware acceleration.
inline constexpr GUID IID_IAMWstDecoder = MakeGuid("{C056DE21-75C2-11D3-A184-00105AEF9F33}");
// Differs from IID_IKsTopology in the proxy section in a single digit, 28F54685 against 28F54683;
// the remaining groups are identical.
inline constexpr GUID IID_IKsControl = MakeGuid("{28F54685-06FD-11D2-B27A-00A0C9223196}");
inline constexpr GUID IID_IKsPinFactory = MakeGuid("{CD5EBE6B-8B6E-11D1-8AE0-00A0C9223196}");
inline constexpr GUID IID_IAMVideoAcceleratorNotify = MakeGuid("{256A6A21-FBAD-11D1-82BF-00A0C9696C8F}");
// Offered by the renderer's input pin, while the decoder's output pin offers the Notify interface
// above. Last digits 2 and 1 keep the two ends of the connection apart.
inline constexpr GUID IID_IAMVideoAccelerator = MakeGuid("{256A6A22-FBAD-11D1-82BF-00A0C9696C8F}");
// Two away from IID_IEnumComponentTypes in the tuning section (8A674B48 against 8A674B4A) with the
// other groups equal, although the two interfaces are unrelated in use.
inline constexpr GUID IID_ICreatePropBagOnRegKey = MakeGuid("{8A674B48-1F63-11D3-B64C-00C04F79498E}");

// Tuning.
inline constexpr GUID IID_ITuningSpaces = MakeGuid("{901284E4-33FE-4B69-8D63-634A596F3756}");
inline constexpr GUID IID_ITuningSpaceContainer = MakeGuid("{5B692E84-E2F1-11D2-9493-00C04F72D980}");
inline constexpr GUID IID_ITuningSpace = MakeGuid("{061C6E30-E622-11D2-9493-00C04F72D980}");
inline constexpr GUID IID_IEnumTuningSpaces = MakeGuid("{8B8EB248-FC2B-11D2-9D8C-00C04F72D980}");
inline constexpr GUID IID_IDVBTuningSpace = MakeGuid("{ADA0B268-3B19-4E5B-ACC4-49F852BE13BA}");
inline constexpr GUID IID_IAnalogTVTuningSpace = MakeGuid("{2A6E293C-2595-11D3-B64C-00C04F79498E}");
inline constexpr GUID IID_IATSCTuningSpace = MakeGuid("{0369B4E2-45B6-11D3-B650-00C04F79498E}");
// The 2A6E293x values belong to three interfaces: 3B analog radio here, 3C analog television
// above, and 39 for IID_IEnumComponents further down.
inline constexpr GUID IID_IAnalogRadioTuningSpace = MakeGuid("{2A6E293B-2595-11D3-B64C-00C04F79498E}");
inline constexpr GUID IID_ITuneRequest = MakeGuid("{07DDC146-FC3D-11D2-9D8C-00C04F72D980}");
inline constexpr GUID IID_IChannelTuneRequest = MakeGuid("{0369B4E0-45B6-11D3-B650-00C04F79498E}");
// Chain of derivation: ITuneRequest, IChannelTuneRequest, then this one. The last digits are E0
// for the channel request, E1 here, and E2 for IID_IATSCTuningSpace, which is a tuning space and
// no request.
inline constexpr GUID IID_IATSCChannelTuneRequest = MakeGuid("{0369B4E1-45B6-11D3-B650-00C04F79498E}");
inline constexpr GUID IID_IDVBTuneRequest = MakeGuid("{0D6F567E-A636-42BB-83BA-CE4C1704AFA2}");
inline constexpr GUID IID_ITuner = MakeGuid("{28C52640-018A-11D3-9D8E-00C04F72D980}");
// Derives from ITuner; a tuner without scanning answers IID_ITuner alone, so a failed request for
// this one does not mean that there is no tuner.
inline constexpr GUID IID_IScanningTuner = MakeGuid("{1DFD0A5C-0284-11D3-9D8E-00C04F72D980}");
inline constexpr GUID IID_ITunerEvents = MakeGuid("{68481420-0280-11D3-9D8E-00C04F72D980}");
inline constexpr GUID IID_ISignalEvents = MakeGuid("{85E98113-BD8A-4AB3-8A8B-B1C51ACA1F27}");
inline constexpr GUID IID_IComponentType = MakeGuid("{6A340DC0-0311-11D3-9D8E-00C04F72D980}");
inline constexpr GUID IID_ILanguageComponentType = MakeGuid("{B874C8BA-0FA2-11D3-9D8E-00C04F72D980}");
inline constexpr GUID IID_IMPEG2ComponentType = MakeGuid("{2C073D84-B51C-48C9-AA9F-68971E1F6E38}");
// The most derived of the four component types: it extends the MPEG-2 type, which extends the
// language type, which extends IComponentType. An object of this kind should be reachable under
// all four identifiers.
inline constexpr GUID IID_IATSCComponentType = MakeGuid("{FC189E4D-7BD4-4125-B3B3-3A76A332CC96}");
inline constexpr GUID IID_IEnumComponentTypes = MakeGuid("{8A674B4A-1F63-11D3-B64C-00C04F79498E}");
inline constexpr GUID IID_IComponentTypes = MakeGuid("{0DC13D4A-0313-11D3-9D8E-00C04F72D980}");
inline constexpr GUID IID_IComponent = MakeGuid("{1A5576FC-0E19-11D3-9D8E-00C04F72D980}");
inline constexpr GUID IID_IMPEG2Component = MakeGuid("{1493E353-1EB6-473C-802D-8E6B8EC9D2A9}");
inline constexpr GUID IID_IEnumComponents = MakeGuid("{2A6E2939-2595-11D3-B64C-00C04F79498E}");
// One letter separates this collection from IComponent, the single element. Their values agree
// after the first group, so compare the first group: FCD01846 for the collection, 1A5576FC for the
// element.
inline constexpr GUID IID_IComponents = MakeGuid("{FCD01846-0E19-11D3-9D8E-00C04F72D980}");
inline constexpr GUID IID_ILocator = MakeGuid("{286D7F89-760C-4F89-80C4-66841D2507AA}");
inline constexpr GUID IID_IATSCLocator = MakeGuid("{BF8D986F-8C2B-4131-94D7-4D3D9FCC21EF}");
inline constexpr GUID IID_IDVBTLocator = MakeGuid("{8664DA16-DDA2-42AC-926A-C18F9127C302}");
inline constexpr GUID IID_IDVBSLocator = MakeGuid("{3D7C353C-0D04-45F1-A742-F97CC1188DC8}");
inline constexpr GUID IID_IDVBCLocator = MakeGuid("{6E42F36E-1DD2-43C4-9F78-69D25AE39034}");
inline constexpr GUID IID_IDVBTuningSpace2 = MakeGuid("{843188B4-CE62-43DB-966B-8145A094E040}");
// Builds on IDVBTuningSpace2 above, which in turn builds on IDVBTuningSpace. A caller that needs
// just the common DVB settings can ask for the base and reach more objects.
inline constexpr GUID IID_IDVBSTuningSpace = MakeGuid("{CDF7BE60-D954-42FD-A972-78971958E470}");
inline constexpr GUID IID_IMPEG2TuneRequest = MakeGuid("{EB7D987F-8A01-42AD-B8AE-574DEEE44D1A}");
inline constexpr GUID IID_IMPEG2TuneRequestFactory = MakeGuid("{14E11ABD-EE37-4893-9EA1-6964DE933E39}");
inline constexpr GUID IID_IMPEG2TuneRequestSupport = MakeGuid("{1B9D5FC3-5BBC-4B6C-BB18-B9D10E3EEEBF}");
inline constexpr GUID IID_IBroadcastEvent = MakeGuid("{3B21263F-26E8-489D-AAC4-924F7EFD9511}");

// Image transforms.
inline constexpr GUID IID_IDXBaseObject = MakeGuid("{17B59B2B-9CC8-11D1-9053-00C04FD9189D}");
inline constexpr GUID IID_IDXTransformFactory = MakeGuid("{6A950B2B-A971-11D1-81C8-0000F87557DB}");
inline constexpr GUID IID_IDXTransform = MakeGuid("{30A5FB78-E11F-11D1-9064-00C04FD9189D}");
inline constexpr GUID IID_IDXSurfacePick = MakeGuid("{30A5FB79-E11F-11D1-9064-00C04FD9189D}");
inline constexpr GUID IID_IDXTBindHost = MakeGuid("{D26BCE55-E9DC-11D1-9066-00C04FD9189D}");
inline constexpr GUID IID_IDXTaskManager = MakeGuid("{254DBBC1-F922-11D0-883A-3C8B00C10000}");
inline constexpr GUID IID_IDXSurfaceFactory = MakeGuid("{144946F5-C4D4-11D1-81D1-0000F87557DB}");
inline constexpr GUID IID_IDXSurfaceModifier = MakeGuid("{9EA3B637-C37D-11D1-905E-00C04FD9189D}");
inline constexpr GUID IID_IDXSurface = MakeGuid("{B39FD73F-E139-11D1-9065-00C04FD9189D}");
inline constexpr GUID IID_IDXSurfaceInit = MakeGuid("{9EA3B639-C37D-11D1-905E-00C04FD9189D}");
inline constexpr GUID IID_IDXARGBSurfaceInit = MakeGuid("{9EA3B63A-C37D-11D1-905E-00C04FD9189D}");
inline constexpr GUID IID_IDXARGBReadPtr = MakeGuid("{EAAAC2D6-C290-11D1-905D-00C04FD9189D}");
// Adds writing to IDXARGBReadPtr, whose value is one lower (D6 against D7).
inline constexpr GUID IID_IDXARGBReadWritePtr = MakeGuid("{EAAAC2D7-C290-11D1-905D-00C04FD9189D}");
inline constexpr GUID IID_IDXDCLock = MakeGuid("{0F619456-CF39-11D1-905E-00C04FD9189D}");
inline constexpr GUID IID_IDXTScaleOutput = MakeGuid("{B2024B50-EE77-11D1-9066-00C04FD9189D}");
inline constexpr GUID IID_IDXGradient = MakeGuid("{B2024B51-EE77-11D1-9066-00C04FD9189D}");
// Shares its value block with IDXSurface (B39FD742 against B39FD73F), not with IDXTScaleOutput,
// which sits beside IDXGradient at B2024B50 and B2024B51.
inline constexpr GUID IID_IDXTScale = MakeGuid("{B39FD742-E139-11D1-9065-00C04FD9189D}");
inline constexpr GUID IID_IDXEffect = MakeGuid("{E31FB81B-1335-11D1-8189-0000F87557DB}");
inline constexpr GUID IID_IDXLookupTable = MakeGuid("{01BAFC7F-9E63-11D1-9053-00C04FD9189D}");
inline constexpr GUID IID_IDXRawSurface = MakeGuid("{09756C8A-D96A-11D1-9062-00C04FD9189D}");
inline constexpr GUID IID_IHTMLDXTransform = MakeGuid("{30E2AB7D-4FDD-4159-B7EA-DC722BF4ADE5}");

// Decoders, parsers and media objects.
inline constexpr GUID IID_IMpegVideoDecoder = MakeGuid("{EB1BB270-F71F-11CE-8E85-02608C9BABA2}");
inline constexpr GUID IID_IAMParse = MakeGuid("{C47A3420-005C-11D2-9038-00A0C9697298}");
inline constexpr GUID IID_IMediaParamInfo = MakeGuid("{6D6CBB60-A223-44AA-842F-A2F06750BE6D}");
// Sets parameter values, while IMediaParamInfo above describes which parameters exist and their
// ranges. The values differ in one digit, 61 against 60.
inline constexpr GUID IID_IMediaParams = MakeGuid("{6D6CBB61-A223-44AA-842F-A2F06750BE6D}");
inline constexpr GUID IID_IMediaObject = MakeGuid("{D8AD0F58-5494-4102-97C5-EC798E59BCF4}");
inline constexpr GUID IID_IEnumDMO = MakeGuid("{2C3CD98A-2BFA-4A53-9C27-5249BA64BA0F}");
inline constexpr GUID IID_IMediaObjectInPlace = MakeGuid("{651B9AD0-0FC7-4AA9-9538-D89931010741}");
inline constexpr GUID IID_IDMOQualityControl = MakeGuid("{65ABEA96-CF36-453F-AF8A-705E98F16260}");
inline constexpr GUID IID_IDMOVideoOutputOptimizations = MakeGuid("{BE8F4F4E-5B16-4D29-B350-7F6B5D9298AC}");
// Answered by the DirectShow filter that hosts a media object, not by the media object. Its Init
// method names the object to host, so it is called before the filter is put to use.
inline constexpr GUID IID_IDMOWrapperFilter = MakeGuid("{52D6F586-9F0F-4824-8FC8-E32CA04930C2}");

// Kernel-streaming proxy.
inline constexpr GUID IID_IKsObject = MakeGuid("{423C13A2-2070-11D0-9EF7-00AA00A216A1}");
inline constexpr GUID IID_IKsPinEx = MakeGuid("{7BB38260-D19C-11D2-B38A-00A0C95EC22E}");
inline constexpr GUID IID_IKsPinPipe = MakeGuid("{E539CD90-A8B4-11D1-8189-00A0C9062802}");
inline constexpr GUID IID_IKsDataTypeCompletion = MakeGuid("{827D1A0E-0F73-11D2-B27A-00A0C9223196}");
inline constexpr GUID IID_IKsClockPropertySet = MakeGuid("{5C5CBD84-E755-11D0-AC18-00A0C9223196}");
inline constexpr GUID IID_IKsAllocator = MakeGuid("{8DA64899-C0D9-11D0-8413-0000F822FE8A}");
// Extends IKsAllocator above, but shares no group with it.
inline constexpr GUID IID_IKsAllocatorEx = MakeGuid("{091BB63A-603F-11D1-B067-00A0C9062802}");
inline constexpr GUID IID_IKsTopology = MakeGuid("{28F54683-06FD-11D2-B27A-00A0C9223196}");
inline constexpr GUID IID_IKsAggregateControl = MakeGuid("{7F40EAC0-3947-11D2-874E-00A0C9223196}");
inline constexpr GUID IID_IKsQualityForwarder = MakeGuid("{97EBAACB-95BD-11D0-A3EA-00A0C9223196}");

// Editing services.
inline constexpr GUID IID_IPropertySetter = MakeGuid("{AE9472BD-B0C3-11D2-8D24-00A0C9441E20}");
inline constexpr GUID IID_IDxtCompositor = MakeGuid("{BB44391E-6ABD-422F-9E2E-385C9DFF51FC}");
inline constexpr GUID IID_IDxtAlphaSetter = MakeGuid("{4EE9EAD9-DA4D-43D0-9383-06B90C08B12B}");
inline constexpr GUID IID_IDxtJpeg = MakeGuid("{DE75D011-7A65-11D2-8CEA-00A0C9441E20}");
inline constexpr GUID IID_IDxtKey = MakeGuid("{3255DE56-38FB-4901-B980-94B438010D7B}");
inline constexpr GUID IID_IMediaLocator = MakeGuid("{288581E0-66CE-11D2-918F-00C0DF10D434}");
inline constexpr GUID IID_IGrfCache = MakeGuid("{AE9472BE-B0C3-11D2-8D24-00A0C9441E20}");
inline constexpr GUID IID_IRenderEngine = MakeGuid("{6BEE3A81-66C9-11D2-918F-00C0DF10D434}");
inline constexpr GUID IID_IFindCompressorCB = MakeGuid("{F03FA8DE-879A-4D59-9B2C-26BB1CF83461}");
// One digit separates this from IID_IFindCompressorCB above: F03FA8CE here, F03FA8DE there. The
// engine answers this identifier; the program implements the callback and passes it to the engine.
inline constexpr GUID IID_ISmartRenderEngine = MakeGuid("{F03FA8CE-879A-4D59-9B2C-26BB1CF83461}");
inline constexpr GUID IID_IAMTimelineObj = MakeGuid("{78530B77-61F9-11D2-8CAD-00A024580902}");
inline constexpr GUID IID_IAMTimelineEffectable = MakeGuid("{EAE58537-622E-11D2-8CAD-00A024580902}");
inline constexpr GUID IID_IAMTimelineEffect = MakeGuid("{BCE0C264-622D-11D2-8CAD-00A024580902}");
inline constexpr GUID IID_IAMTimelineTransable = MakeGuid("{378FA386-622E-11D2-8CAD-00A024580902}");
inline constexpr GUID IID_IAMTimelineSplittable = MakeGuid("{A0F840A0-D590-11D2-8D55-00A0C9441E20}");
inline constexpr GUID IID_IAMTimelineTrans = MakeGuid("{BCE0C265-622D-11D2-8CAD-00A024580902}");
inline constexpr GUID IID_IAMTimelineSrc = MakeGuid("{78530B79-61F9-11D2-8CAD-00A024580902}");
inline constexpr GUID IID_IAMTimelineTrack = MakeGuid("{EAE58538-622E-11D2-8CAD-00A024580902}");
inline constexpr GUID IID_IAMTimelineVirtualTrack = MakeGuid("{A8ED5F80-C2C7-11D2-8D39-00A0C9441E20}");
inline constexpr GUID IID_IAMTimelineComp = MakeGuid("{EAE58536-622E-11D2-8CAD-00A024580902}");
// Timeline objects nest: a timeline holds groups, a group holds tracks and compositions, a track
// holds sources. A group also acts as a composition, so it answers IID_IAMTimelineComp besides
// this identifier, and IID_IAMTimelineObj for what the objects share.
inline constexpr GUID IID_IAMTimelineGroup = MakeGuid("{9EED4F00-B8A6-11D2-8023-00C0DF10D434}");
inline constexpr GUID IID_IAMTimeline = MakeGuid("{78530B74-61F9-11D2-8CAD-00A024580902}");
inline constexpr GUID IID_IXml2Dex = MakeGuid("{18C628ED-962A-11D2-8D08-00A0C9441E20}");
inline constexpr GUID IID_IAMErrorLog = MakeGuid("{E43E73A2-0EFA-11D3-9601-00A0C9441E20}");
// Answered by the component that reports errors; it takes the IAMErrorLog above, which the program
// implements to receive them.
inline constexpr GUID IID_IAMSetErrorLog = MakeGuid("{963566DA-BE21-4EAF-88E9-35704F8F52A1}");

// Broadcast driver architecture and programme guide.
inline constexpr GUID IID_IBDA_NetworkProvider = MakeGuid("{FD501041-8EBE-11CE-8183-00AA00577DA2}");
inline constexpr GUID IID_IBDA_EthernetFilter = MakeGuid("{71985F43-1CA1-11D3-9CC8-00C04F7971E0}");
inline constexpr GUID IID_IBDA_IPV4Filter = MakeGuid("{71985F44-1CA1-11D3-9CC8-00C04F7971E0}");
// Does not continue the 71985F43 and 71985F44 of the Ethernet and IPv4 filters; 71985F46 and
// 71985F47 belong to the void transform and the frequency filter below.
inline constexpr GUID IID_IBDA_IPV6Filter = MakeGuid("{E1785A74-2A23-4FB3-9245-A8F88017EF33}");
// Brackets changes made through the other BDA interfaces: they are started, checked and committed
// here, so a setting made elsewhere takes effect with the commit.
inline constexpr GUID IID_IBDA_DeviceControl = MakeGuid("{FD0A5AF3-B41D-11D2-9C95-00C04F7971E0}");
inline constexpr GUID IID_IBDA_PinControl = MakeGuid("{0DED49D5-A8B7-4D5D-97A1-12B0C195874D}");
inline constexpr GUID IID_IBDA_SignalProperties = MakeGuid("{D2F1644B-B409-11D2-BC69-00A0C9EE9E16}");
inline constexpr GUID IID_IBDA_SignalStatistics = MakeGuid("{1347D106-CF3A-428A-A5CB-AC0D9A2A4338}");
inline constexpr GUID IID_IBDA_Topology = MakeGuid("{79B56888-7FEA-4690-B45D-38FD3C7849BE}");
inline constexpr GUID IID_IBDA_VoidTransform = MakeGuid("{71985F46-1CA1-11D3-9CC8-00C04F7971E0}");
inline constexpr GUID IID_IBDA_NullTransform = MakeGuid("{DDF15B0D-BD25-11D2-9CA0-00C04F7971E0}");
inline constexpr GUID IID_IBDA_FrequencyFilter = MakeGuid("{71985F47-1CA1-11D3-9CC8-00C04F7971E0}");
inline constexpr GUID IID_IBDA_LNBInfo = MakeGuid("{992CF102-49F9-4719-A664-C4F23E2408F4}");
inline constexpr GUID IID_IBDA_AutoDemodulate = MakeGuid("{DDF15B12-BD25-11D2-9CA0-00C04F7971E0}");
inline constexpr GUID IID_IBDA_DigitalDemodulator = MakeGuid("{EF30F379-985B-4D10-B640-A79D5E04E1E0}");
inline constexpr GUID IID_IBDA_IPSinkControl = MakeGuid("{3F4DC8E2-4050-11D3-8F4B-00C04F7971E2}");
inline constexpr GUID IID_IBDA_IPSinkInfo = MakeGuid("{A750108F-492E-4D51-95F7-649B23FF7AD7}");
inline constexpr GUID IID_IEnumPIDMap = MakeGuid("{AFB6C2A2-2C41-11D3-8A60-0000F81E0E4A}");
// Maps packet identifiers to a demultiplexer's output pin, for transport streams. Its enumerator
// above is one higher, A2 against A1.
inline constexpr GUID IID_IMPEG2PIDMap = MakeGuid("{AFB6C2A1-2C41-11D3-8A60-0000F81E0E4A}");
inline constexpr GUID IID_IMPEG2_TIF_CONTROL = MakeGuid("{F9BAC2F9-4149-4916-B2EF-FAA202326862}");
inline constexpr GUID IID_ITuneRequestInfo = MakeGuid("{A3B152DF-7A90-4218-AC54-9830BEE8C0B6}");
inline constexpr GUID IID_IGuideDataEvent = MakeGuid("{EFDA0C80-F395-42C3-9B3C-56B37DEC7BB7}");
inline constexpr GUID IID_IGuideDataProperty = MakeGuid("{88EC5E58-BB73-41D6-99CE-66C524B8B591}");
inline constexpr GUID IID_IEnumGuideDataProperties = MakeGuid("{AE44423B-4571-475C-AD2C-F40A771D80EF}");
inline constexpr GUID IID_IEnumTuneRequests = MakeGuid("{1993299C-CED6-4788-87A3-420067DCE0C7}");
inline constexpr GUID IID_IGuideData = MakeGuid("{61571138-5B01-43CD-AEAF-60B784A0BF93}");
inline constexpr GUID IID_IGuideDataLoader = MakeGuid("{4764FF7C-FA95-4525-AF4D-D32236DB9E38}");

// Video port extensions.
inline constexpr GUID IID_IVPEConfig = MakeGuid("{BC29A660-30E3-11D0-9E69-00C04FD7C15C}");
inline constexpr GUID IID_IVPE = MakeGuid("{BC29A661-30E3-11D0-9E69-00C04FD7C15C}");

// Mixing renderer, second version.
inline constexpr GUID IID_IVMRDeinterlaceControl9 = MakeGuid("{A215FB8D-13C2-4F7F-993C-003D6271A459}");
inline constexpr GUID IID_IVMRImageCompositor9 = MakeGuid("{4A5C89EB-DF51-4654-AC2A-E48E02BBABF6}");
inline constexpr GUID IID_IVMRImagePresenterConfig9 = MakeGuid("{45C15CAB-6E22-420A-8043-AE1F0AC02C7D}");
inline constexpr GUID IID_IVMRMonitorConfig9 = MakeGuid("{46C2E457-8BA0-4EEF-B80B-0680F0978749}");
// The interfaces ending in 9 do not derive from their first-version namesakes and work with
// Direct3D 9 surfaces instead of DirectDraw ones. An identifier from the first list therefore
// cannot stand in for one here.
inline constexpr GUID IID_IVMRVideoStreamControl9 = MakeGuid("{D0CFE38B-93E7-4772-8957-0400C49A4485}");

// Time-shifting stream buffer.
inline constexpr GUID IID_IEnumStreamBufferRecordingAttrib = MakeGuid("{C18A9162-1E82-4142-8C73-5690FA62FE33}");
inline constexpr GUID IID_IStreamBufferConfigure = MakeGuid("{CE14DFAE-4098-4AF7-BBF7-D6511F835414}");
inline constexpr GUID IID_IStreamBufferInitialize = MakeGuid("{9CE50F2D-6BA7-40FB-A034-50B1A674EC78}");
// Has the same methods as IMediaSeeking but is a separate interface, so a caller that asks for the
// general one does not obtain this one.
inline constexpr GUID IID_IStreamBufferMediaSeeking = MakeGuid("{F61F5C26-863D-4AFA-B0BA-2F81DC978596}");
inline constexpr GUID IID_IStreamBufferRecComp = MakeGuid("{9E259A9B-8815-42AE-B09F-221970B154FD}");
inline constexpr GUID IID_IStreamBufferRecordControl = MakeGuid("{BA9B6C99-F3C7-4FF2-92DB-CFDD4851BF31}");
inline constexpr GUID IID_IStreamBufferRecordingAttribute = MakeGuid("{16CA4E03-FE69-4705-BD41-5B7DFC0C95F3}");
inline constexpr GUID IID_IStreamBufferSink = MakeGuid("{AFD1F242-7EFD-45EE-BA4E-407A25C9A77A}");
// Reads what an IStreamBufferSink in another graph writes, which is why the two are asked of
// different filters in different graphs.
inline constexpr GUID IID_IStreamBufferSource = MakeGuid("{1C5BD776-6CED-4F44-8164-5EAB0E98DB12}");

// Object persistence and errors.
inline constexpr GUID IID_IPersistFile = MakeGuid("{0000010B-0000-0000-C000-000000000046}");
// The tail 0000-0000-C000-000000000046 is common to COM's own interfaces, so the first group alone
// tells this from IPersistFile (10A against 10B) and from IPropertyStorage (138).
inline constexpr GUID IID_IPersistStorage = MakeGuid("{0000010A-0000-0000-C000-000000000046}");
inline constexpr GUID IID_IPropertyStorage = MakeGuid("{00000138-0000-0000-C000-000000000046}");
inline constexpr GUID IID_IErrorInfo = MakeGuid("{1CF2B120-547D-101B-8E65-08002B2BF9E0}");
