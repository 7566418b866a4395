// Number formatting of a forecast's values.
import { numberLocale } from "./numberlocale.js";

// Values around a median: whole numbers once the median reaches 1000 in magnitude, else two
// decimals; grouped, in the page's number locale.
export function valueFormatter(median: number): (value: number) => string {
  const digits = Math.abs(median) >= 1000 ? 0 : 2;
  const format = new Intl.NumberFormat(numberLocale(), { minimumFractionDigits: digits, maximumFractionDigits: digits });
  return (value) => format.format(value);
}
