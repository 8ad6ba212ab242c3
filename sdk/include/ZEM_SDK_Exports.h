/* ZEM_SDK C interface: instances, connection, messages, parameters, attributes and tags.
 *
 * Instances. ZEM_SDK_Initialize makes the default instance 0; ZEM_SDK_InitializeInstance makes
 * further instances with ids from 1 upward. Every instance operation exists in two forms: the plain
 * one acts on instance 0, the one whose name ends in "For" (and ZEM_SDK_SetMessageCallBackWithInstanceId)
 * takes an instance id first and otherwise the same arguments. An id that names no instance
 * (negative ids included) answers RESULT_ERROR_NOT_INITIALIZED (-50), an all-zero record, or
 * nothing, and logs nothing.
 *
 * Results. Every int function returns 0 or a negative RESULT_* code (ZEM_SDK_Results.h) unless
 * its comment says otherwise. A null pointer where data is expected, or a negative length, answers
 * RESULT_ERROR_PARAMETER (-152); a null name reads as the empty name.
 *
 * Buffers. Functions that copy a value into the caller's buffer take the buffer's room in *len and
 * set *len to the value's length; they add no terminating zero byte. Reading a parameter or a tag
 * consumes it; reading an attribute does not.
 *
 * Threads. Every function runs on its caller's thread and may be called from any thread. Two
 * threads may call into one instance at once. Never shut an instance down while another call on it
 * is running, nor from one of its callbacks. Callbacks run on threads of the SDK's own (see
 * ZEM_SDK_Types.h). */
#ifndef ZEM_SDK_EXPORTS_H
#define ZEM_SDK_EXPORTS_H

#include <stdbool.h>

#include "ZEM_SDK_Catalogue.h"
#include "ZEM_SDK_Defs.h"
#include "ZEM_SDK_Types.h"

ZEM_SDK_BEGIN_C

/* ---- Instances, version, result texts ---- */

/* Makes instance 0 unless it exists (an existing one stays as it is, parameters, callbacks and
 * link included): 0, or -50 when it cannot be made. Its message layer's event thread starts. */
ZEM_SDK_API int ZEM_SDK_Initialize(void);

/* Makes an instance with the lowest free id of 1 or more (ids freed by a shutdown are reused;
 * instance 0 is never chosen) and the given name (names need not be unique): the id, or -50. */
ZEM_SDK_API int ZEM_SDK_InitializeInstance(const char* name);

/* Destroys every instance in ascending id order, each as ZEM_SDK_ShutdownInstance does: 0. */
ZEM_SDK_API int ZEM_SDK_Shutdown(void);

/* Destroys one instance: disconnects it, waits for every thread it started, and frees its link,
 * message layer, packet layer and store; its name is dropped. 0, also for an unknown id (which
 * logs nothing). */
ZEM_SDK_API int ZEM_SDK_ShutdownInstance(int instanceId);

/* Renames an existing instance; an unknown id changes nothing. */
ZEM_SDK_API void ZEM_SDK_SetInstanceName(int instanceId, const char* name);

/* "5.32.1 with Corelink " and the link library's version. Static text, the same pointer on every
 * call; never free it. */
ZEM_SDK_API const char* ZEM_SDK_GetVersion(void);

/* Static text of a result code ("RESULT_ERROR_TIMEOUT" for -101); "RESULT_ERROR_UNKNOWN" for
 * every value without a text of its own, RESULT_ERROR_BUSY (-4) among them. */
ZEM_SDK_API const char* ZEM_SDK_ErrorToString(int result);

/* Hands the process's Java virtual machine (a JavaVM*) to the SDK: 0 when stored, -1 when one was
 * stored before (nothing changes). Every SDK thread started afterwards attaches to it while it
 * runs. `reserved` is not used. */
ZEM_SDK_API int ZEM_SDK_JNI_OnLoad(void* vm, void* reserved);

/* ---- Connection ---- */

/* Makes a new link from the settings (the previous one is freed) and connects it within the
 * connect time-out (ZEM_SDK_SetCommTimeouts). 0: connected; status 1 at once, or 2 while the ping
 * validates the link when a connected notification is registered. -104 already connected (status 1
 * or 2), -50 no link for that interface id or no such instance, -4 the link is in use by another
 * instance or already connecting, -3 or -1 the device cannot be made or connected. Waits for a
 * connect or disconnect of the instance that runs or waits to run, then blocks up to the connect
 * time-out. */
ZEM_SDK_API int ZEM_SDK_Connect(TAG_SETTINGS_COMMUNICATION settings);
ZEM_SDK_API int ZEM_SDK_ConnectFor(int instanceId, TAG_SETTINGS_COMMUNICATION settings);

/* Connects the existing link again: -50 before any connect, -104 when connected, else as
 * ZEM_SDK_Connect. */
ZEM_SDK_API int ZEM_SDK_Reconnect(void);
ZEM_SDK_API int ZEM_SDK_ReconnectFor(int instanceId);

/* Disconnects the link and waits for the ping thread. 0, also when nothing is connected; -4 only
 * while another disconnect of the instance runs or waits for a running connect to end (one of
 * another thread, the ping's after a failed ping, or the link's own after a loss); otherwise waits
 * for a connect of the instance that runs. Sends no disconnected notification. */
ZEM_SDK_API int ZEM_SDK_Disconnect(void);
ZEM_SDK_API int ZEM_SDK_DisconnectFor(int instanceId);

/* Disconnect started by the link itself (its polling gave up); the link then sends the
 * disconnected notification. 0, or -4 while another disconnect runs. */
ZEM_SDK_API int ZEM_SDK_DisconnectInternal(int instanceId);

/* CONNECTION_STATUS of the link: 0 without link or disconnected, 2 connected and not yet
 * validated, 1 ready. Never 3. */
ZEM_SDK_API int ZEM_SDK_GetConnectionStatus(void);
ZEM_SDK_API int ZEM_SDK_GetConnectionStatusFor(int instanceId);

/* Starts the ping (on a thread of its own) when a connected notification is registered: an
 * acknowledged ping makes the link ready and runs the connected notification, a failed one
 * disconnects and runs the disconnected notification. When a ping still runs, waits for it to end
 * first (up to its tries times the acknowledgement wait); disconnects are not held up meanwhile. */
ZEM_SDK_API void ZEM_SDK_DoPing(void);
ZEM_SDK_API void ZEM_SDK_DoPingFor(int instanceId);

/* Register the connected / disconnected notification (null clears) and clear the other form: 0.
 * Register them before connecting. Each notification runs on a thread of its own, so notifications
 * of one kind may run at the same time: a callback must allow for that. At most 4 of one kind run
 * at once per instance; one started beyond that waits, in order, until one of the 4 returns and
 * then runs on its thread. Starting a notification never waits for a callback, so a callback may
 * connect or disconnect its instance. */
ZEM_SDK_API int ZEM_SDK_SetNotifyZemConnected(ZEM_SDK_NotifyCallBack cb);
ZEM_SDK_API int ZEM_SDK_SetNotifyZemConnectedFor(int instanceId, ZEM_SDK_NotifyCallBackWithInstanceId cb,
                                                 void* userData);
ZEM_SDK_API int ZEM_SDK_SetNotifyZemDisconnected(ZEM_SDK_NotifyCallBack cb);
ZEM_SDK_API int ZEM_SDK_SetNotifyZemDisconnectedFor(int instanceId, ZEM_SDK_NotifyCallBackWithInstanceId cb,
                                                    void* userData);

/* Run the instance's connected / disconnected notification as the SDK does (a thread is started
 * even when none is registered; see ZEM_SDK_SetNotifyZemConnected for how many run at once). An
 * unknown id does nothing. */
ZEM_SDK_API void EnvokeZemConnectedHandler(unsigned instanceId);
ZEM_SDK_API void EnvokeZemDisconnectedHandler(unsigned instanceId);

/* ---- Messages ---- */

/* Builds message msgId (MESSAGE_ID) from the parameters, sends it and waits for the terminal's
 * acknowledgement and, in synchronous mode for a message with an awaited answer, for that answer,
 * whose fields are then readable as parameters. Needs status 1 (discovery, 58, excepted): -103
 * otherwise. -101 time-out, -150 bad answer or NAK, -152 unknown message or bad parameter, -153
 * terminal locked. Blocks. */
ZEM_SDK_API int ZEM_SDK_ProcessMessage(int msgId);
ZEM_SDK_API int ZEM_SDK_ProcessMessageFor(int instanceId, int msgId);

/* Sends caller-made message text of len bytes (at most 8188: -151 beyond) at status 1 or 2 (-103
 * otherwise) and waits for the acknowledgement (0, or -101 when none came); with waitResponse it
 * also waits for an answer and stores its text in parameter RAW_PINPAD_RESPONSE_DATA. Blocks. */
ZEM_SDK_API int ZEM_SDK_SendCustomMessage(const char* data, int len, bool waitResponse);
ZEM_SDK_API int ZEM_SDK_SendCustomMessageFor(int instanceId, const char* data, int len, bool waitResponse);

/* Asynchronous mode: a request returns after the acknowledgement and its answer comes through the
 * message callback. Synchronous mode (the default): a request waits for its answer. 0. */
ZEM_SDK_API int ZEM_SDK_SetProcessMessageAsyncMode(void);
ZEM_SDK_API int ZEM_SDK_SetProcessMessageAsyncModeFor(int instanceId);
ZEM_SDK_API int ZEM_SDK_SetProcessMessageSyncMode(void);
ZEM_SDK_API int ZEM_SDK_SetProcessMessageSyncModeFor(int instanceId);

/* Message callbacks (null clears), called on the instance's event-queue thread for every received
 * message that is not the awaited answer of a running request (141: unrecognised packet). The two
 * forms have separate slots: instance 0 calls its plain form when set, else the form with instance
 * id; other instances call only the form with instance id. Waits while a request of the instance
 * runs. 0. */
ZEM_SDK_API int ZEM_SDK_SetMessageCallBack(ZEM_SDK_MessageCallBack cb);
ZEM_SDK_API int ZEM_SDK_SetMessageCallBackWithInstanceId(int instanceId,
                                                         ZEM_SDK_MessageCallBackWithInstanceId cb,
                                                         void* userData);

/* Battery watch: before a message is processed, at most once per check interval, the battery level
 * is read and the callback runs on a thread of its own. levelPercent 1 to 100 (percent); 0, a value
 * outside 0..100 or a null callback switch the checks off. The registration is applied again at
 * every ZEM_SDK_Connect. The two forms share one threshold. 0. */
ZEM_SDK_API int ZEM_SDK_SetBatteryNotifyThreshold(int levelPercent, ZEM_SDK_BatteryCallBack cb);
ZEM_SDK_API int ZEM_SDK_SetBatteryNotifyThresholdFor(int instanceId, int levelPercent,
                                                     ZEM_SDK_BatteryCallBackWithInstanceId cb);

/* Time-outs in milliseconds; 0 stands for 5000, then connect is raised to at least 500, send to
 * 1000 and receive to 3000. 0. */
ZEM_SDK_API int ZEM_SDK_SetCommTimeouts(TAG_SETTINGS_COMM_TIMEOUTS timeouts);
ZEM_SDK_API int ZEM_SDK_SetCommTimeoutsFor(int instanceId, TAG_SETTINGS_COMM_TIMEOUTS timeouts);

/* The stored time-outs ({5000, 5000, 5000} at first); all zero for an unknown instance. */
ZEM_SDK_API TAG_SETTINGS_COMM_TIMEOUTS ZEM_SDK_GetCommTimeouts(void);
ZEM_SDK_API TAG_SETTINGS_COMM_TIMEOUTS ZEM_SDK_GetCommTimeoutsFor(int instanceId);

/* Reads the unsolicited frames waiting on the link and queues them for the message callback: 0
 * when at least one came or nothing was waiting, else the receive's error. Waits while a request
 * of the instance runs. */
ZEM_SDK_API int BytesAreAvailableForRead(unsigned instanceId);

/* ---- Parameters (PARAMETER_ID) ---- */

/* Replaces every value of the parameter with a copy of len bytes. */
ZEM_SDK_API int ZEM_SDK_SetParam(int paramId, const char* data, int len);
ZEM_SDK_API int ZEM_SDK_SetParamFor(int instanceId, int paramId, const char* data, int len);

/* Adds one more value to the parameter (values of all parameters together: at most 8192 bytes). */
ZEM_SDK_API int ZEM_SDK_AddParam(int paramId, const char* data, int len);
ZEM_SDK_API int ZEM_SDK_AddParamFor(int instanceId, int paramId, const char* data, int len);

/* Takes the parameter's next value into data (room in *len, set to the value's length) and
 * consumes it. -152 no value, -154 the buffer is too small (nothing consumed). */
ZEM_SDK_API int ZEM_SDK_GetParam(int paramId, char* data, int* len);
ZEM_SDK_API int ZEM_SDK_GetParamFor(int instanceId, int paramId, char* data, int* len);

/* Drops the parameter's values (-1: every parameter and every tag list; attributes stay). 0. */
ZEM_SDK_API int ZEM_SDK_ResetParam(int paramId);
ZEM_SDK_API int ZEM_SDK_ResetParamFor(int instanceId, int paramId);

/* Length of the value the next ZEM_SDK_GetParam returns; -152 when there is none. */
ZEM_SDK_API int ZEM_SDK_GetParamLen(int paramId);
ZEM_SDK_API int ZEM_SDK_GetParamLenFor(int instanceId, int paramId);

/* The instance's user lock over a group of related parameter reads or writes. The thread that
 * locked it unlocks it; do not lock it twice. 0. */
ZEM_SDK_API int ZEM_SDK_LockParam(void);
ZEM_SDK_API int ZEM_SDK_LockParamFor(int instanceId);
ZEM_SDK_API int ZEM_SDK_UnlockParam(void);
ZEM_SDK_API int ZEM_SDK_UnlockParamFor(int instanceId);

/* ---- Attributes (ATTRIBUTE_ID, ZEM_SDK_Attributes.h); reads do not consume ---- */

ZEM_SDK_API int ZEM_SDK_SetAttribute(int attrId, const char* data, int len);
ZEM_SDK_API int ZEM_SDK_SetAttributeFor(int instanceId, int attrId, const char* data, int len);
/* -152 also when the attribute is unset or longer than *len. */
ZEM_SDK_API int ZEM_SDK_GetAttribute(int attrId, char* data, int* len);
ZEM_SDK_API int ZEM_SDK_GetAttributeFor(int instanceId, int attrId, char* data, int* len);
/* The attribute's length; -152 when unset. */
ZEM_SDK_API int ZEM_SDK_GetAttributeLen(int attrId);
ZEM_SDK_API int ZEM_SDK_GetAttributeLenFor(int instanceId, int attrId);

/* ---- Tags of a message's tag list (first in, first out) ----
 * A tag id is the tag's bytes read as one big-endian number (9F 02 is 0x9F02). */

/* Appends a tag, marked as an EMV tag when its id is in the EMV tag table. */
ZEM_SDK_API int ZEM_SDK_AddTagParam(MESSAGE_ID msgId, int tagId, const unsigned char* data, int len);
ZEM_SDK_API int ZEM_SDK_AddTagParamFor(int instanceId, MESSAGE_ID msgId, int tagId, const unsigned char* data,
                                       int len);

/* Appends a tag, marked as an EMV tag exactly when emvFlag is 1. */
ZEM_SDK_API int ZEM_SDK_AddTagParamWithFlag(MESSAGE_ID msgId, int tagId, int emvFlag,
                                            const unsigned char* data, int len);
ZEM_SDK_API int ZEM_SDK_AddTagParamWithFlagFor(int instanceId, MESSAGE_ID msgId, int tagId, int emvFlag,
                                               const unsigned char* data, int len);

/* Takes the message's first tag into data (room in *len): its tag id (ids of 0x80000000 and up
 * come back negative), or -152 (no tag), -154 (buffer too small; the tag stays). */
ZEM_SDK_API int ZEM_SDK_GetTagParam(MESSAGE_ID msgId, unsigned char* data, int* len);
ZEM_SDK_API int ZEM_SDK_GetTagParamFor(int instanceId, MESSAGE_ID msgId, unsigned char* data, int* len);

/* As ZEM_SDK_GetTagParam, and *emvFlag becomes 1 for an EMV tag, else 0. Whenever nothing is
 * taken (no tag, buffer too small, a bad argument, an unknown instance) *emvFlag becomes 0. A null
 * emvFlag: -152 and nothing is taken. */
ZEM_SDK_API int ZEM_SDK_GetTagParamAndFlag(MESSAGE_ID msgId, unsigned char* data, int* len, int* emvFlag);
ZEM_SDK_API int ZEM_SDK_GetTagParamAndFlagFor(int instanceId, MESSAGE_ID msgId, unsigned char* data, int* len,
                                              int* emvFlag);

/* As ZEM_SDK_GetTagParamAndFlag, and *format becomes the tag's format (-1: none given). Whenever
 * nothing is taken (no tag, buffer too small, a bad argument, an unknown instance) *emvFlag becomes
 * 0 and *format -1, each where given. A null emvFlag or format: -152 and nothing is taken. */
ZEM_SDK_API int ZEM_SDK_GetTagParamAndFlags(MESSAGE_ID msgId, unsigned char* data, int* len, int* emvFlag,
                                            int* format);
ZEM_SDK_API int ZEM_SDK_GetTagParamAndFlagsFor(int instanceId, MESSAGE_ID msgId, unsigned char* data,
                                               int* len, int* emvFlag, int* format);

/* Length of the message's first tag. */
ZEM_SDK_API int ZEM_SDK_GetTagParamLen(MESSAGE_ID msgId);
ZEM_SDK_API int ZEM_SDK_GetTagParamLenFor(int instanceId, MESSAGE_ID msgId);

/* Drops the first tag with that id (0xFFFFFFFF: the whole list; message id -1: every list). 0. */
ZEM_SDK_API int ZEM_SDK_ResetTagParam(MESSAGE_ID msgId, unsigned tagId);
ZEM_SDK_API int ZEM_SDK_ResetTagParamFor(int instanceId, MESSAGE_ID msgId, unsigned tagId);

ZEM_SDK_END_C

#ifdef __cplusplus
#include <string>

/* Exported with C++ (mangled) names. A C++ caller's ZEM_SDK_DisconnectInternal(id) binds to the
 * C function above; the library also exports a mangled overload of the same signature that
 * behaves alike. */

/* Copy of the instance's name; empty for an unknown id (instance 0 is unnamed at first). */
ZEM_SDK_API std::string ZEM_SDK_GetInstanceName(unsigned instanceId);

/* ZEM_SDK_DisconnectInternal of instance 0. */
ZEM_SDK_API int ZEM_SDK_DisconnectInternal();
#endif

#endif
