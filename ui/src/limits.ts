// The largest request body the window shell accepts (its kMaxBody, 64 MiB). A page that sends
// a large payload checks against it before sending, so the user reads why instead of a bare
// refusal; a unit test keeps this equal to the shell's constant.
export const REQUEST_LIMIT_BYTES = 64 * 1024 * 1024;
