// The correlation window's binding: Excel's decimal mark, the view, and the protocol client on
// "correlation_send"; verdicts come from "correlation_check".
import "../kit.js";
import { mountCorrelation, type CorrelationForm, type Verdict } from "../correlationview.js";
import { useDecimalMark } from "../numberlocale.js";
import { connectNative, invoke } from "./client.js";

const mark = await invoke<string>("excel_decimal_separator").catch(() => null);
useDecimalMark(mark);
let send: (action: { what: string; [key: string]: unknown }) => unknown = () => undefined;
const view = mountCorrelation(
  (action) => send(action),
  (matrix) => invoke<Verdict>("correlation_check", { coefficients: matrix }),
);
send = connectNative<CorrelationForm>("correlation_send", { error: view.onError, list: view.onList });
