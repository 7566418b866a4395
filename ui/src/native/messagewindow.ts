// The message window: shows the latest message's text as written (never as markup); OK, Enter
// and Escape close it.
import "../kit.js";
import { $ } from "../dom.js";
import { bindAction, dialogKeys } from "../dialogkeys.js";
import { invoke } from "./client.js";

const close = bindAction($("ok"), () => {
  invoke("message_close").catch(() => {});
});
dialogKeys(close, close);

invoke<unknown>("message_get").then(
  (message) => {
    const text = message !== null && typeof message === "object" ? (message as { text?: unknown }).text : undefined;
    $("text").textContent = typeof text === "string" ? text : "";
  },
  () => {},
);
