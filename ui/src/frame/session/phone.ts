// The rules of the fields that take a mobile number and a one-time code.

export const PHONE_LENGTH = 11;
export const CODE_LENGTH = 6;
export const MIN_CODE_LENGTH = 4;
const RESEND_AFTER_SECONDS = 60;

/** Whether this is a mobile number of mainland China. */
export const isValidPhone = (phone: string) => /^1[3-9]\d{9}$/.test(phone);

export const digitsOnly = (text: string, limit: number) => text.replace(/\D/g, "").slice(0, limit);

/** Counts the seconds until another code may be sent, down to 0. Returns the way to stop it. */
export function startResendCountdown(onTick: (secondsLeft: number) => void): () => void {
  let secondsLeft = RESEND_AFTER_SECONDS;
  const timer = setInterval(() => {
    onTick(--secondsLeft);
    if (secondsLeft === 0) clearInterval(timer);
  }, 1000);
  onTick(secondsLeft);
  return () => clearInterval(timer);
}
