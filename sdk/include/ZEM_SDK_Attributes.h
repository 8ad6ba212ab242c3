/* Attribute identifiers: SDK settings given as text through ZEM_SDK_SetAttribute and read back
 * with ZEM_SDK_GetAttribute, which does not consume them. Valid ids are 0 to 20; ids without a
 * name (1 to 4, 6, 8 and 20) are stored like the others and read by no part of the SDK. The store
 * treats every id alike: defaults, ranges and checks belong to the readers noted here. */
#ifndef ZEM_SDK_ATTRIBUTES_H
#define ZEM_SDK_ATTRIBUTES_H

typedef enum ATTRIBUTE_ID {
    /* Path of the root CA file of the TLS link; unset: none. */
    ATTR_SSL_ROOT_CERTIFICATE_FILE = 0,
    /* Path of the SDK's own certificate for the TLS link; unset: none. */
    ATTR_SSL_LOCAL_CERTIFICATE_FILE = 5,
    /* Path of the private key for the TLS link; unset: none. */
    ATTR_SSL_PRIVATE_KEY_FILE = 7,
    /* Exactly one character, 'Y' or 'y': the TLS link acts as server; anything else: client. */
    ATTR_SSL_SERVER_MODE = 9,
    /* Minutes between battery checks; 300 s when unset or outside 60 to 82800 s. */
    ATTR_BATTERY_CHECK_INTERVAL = 10,
    /* Deadline of one message exchange in seconds; 45 when unset or 0, clamped to 10 to 180. */
    ATTR_PROCESS_MESSAGE_TIMEOUT = 11,
    /* UDP port of the discovery message (58); 12000 when unset or 0. The listener binds port + 1. */
    ATTR_UDP_PORT = 12,
    /* Address of the discovery listener: "ANY", "FIRST_AVAILABLE" (when unset) or one of this
     * host's IPv4 addresses. */
    ATTR_UDP_LISTENING_ADDRESS = 13,
    /* Number of ping attempts as short decimal text; default 50000 divided by the wait for an
     * ACK in ms. */
    ATTR_PING_COUNT = 14,
    /* Host name that replaces the IP address of the TCP/IP and TLS links when set and not empty. */
    ATTR_HOST_NAME = 15,
    /* One character: 'N', 'n' or '0' skips the in-use check of a connect. Default: check. */
    ATTR_VALIDATE_CONNECTION = 16,
    /* Wait for the terminal's ACK in ms; 5000 when unset or 0, clamped to 500 to 20000. */
    ATTR_WAIT_ACK_TIMEOUT = 17,
    /* First character 'Y', 'y' or '1': the amount message (13) waits for an answer. Default no. */
    ATTR_AMOUNT_HAS_RESPONSE = 18,
    /* First character 'Y', 'y' or '1': the update-form-element message (70) waits for an answer.
     * Default no. */
    ATTR_UPDATE_FORM_ELEMENT_HAS_RESPONSE = 19
} ATTRIBUTE_ID;

#endif
